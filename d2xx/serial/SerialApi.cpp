#include "d2xx/serial/SerialApi.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

// libserialport's debug handler itself. Not in its public header, so taken
// weakly: sp_set_debug_handler() traces its own call through the handler it
// replaces, which prints to stderr whenever LIBSERIALPORT_DEBUG is set.
extern "C" __attribute__((weak)) void (*sp_debug_handler)(const char* format, ...);

namespace d2xx::serial {
namespace {

class LibSerialPort final : public SerialApi {
 public:
  LibSerialPort() {
    if (&sp_debug_handler != nullptr) {
      sp_debug_handler = nullptr;
    } else {
      sp_set_debug_handler(nullptr);
    }
  }

  sp_return ListPorts(sp_port*** list) override { return sp_list_ports(list); }
  sp_return GetPortByName(const char* name, sp_port** port) override {
    return sp_get_port_by_name(name, port);
  }
  std::vector<std::string> UsbTtyNames() override {
    static constexpr char kClass[] = "/sys/class/tty/";
    std::vector<std::string> names;
    DIR* dir = opendir(kClass);
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = kClass + std::string(entry->d_name);
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string_view(target).find("usb") != std::string_view::npos)
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }
  void FreePortList(sp_port** list) override { sp_free_port_list(list); }
  const char* GetPortName(const sp_port* port) override { return sp_get_port_name(port); }
  sp_transport GetPortTransport(const sp_port* port) override {
    return sp_get_port_transport(port);
  }
  sp_return GetPortUsbVidPid(const sp_port* port, int* vid, int* pid) override {
    return sp_get_port_usb_vid_pid(port, vid, pid);
  }
  const char* GetPortUsbProduct(const sp_port* port) override {
    return sp_get_port_usb_product(port);
  }
  const char* GetPortUsbSerial(const sp_port* port) override {
    return sp_get_port_usb_serial(port);
  }
  sp_return CopyPort(const sp_port* port, sp_port** copy) override {
    return sp_copy_port(port, copy);
  }
  void FreePort(sp_port* port) override { sp_free_port(port); }

  sp_return Open(sp_port* port, sp_mode mode) override { return sp_open(port, mode); }
  sp_return Close(sp_port* port) override { return sp_close(port); }
  sp_return GetPortHandle(const sp_port* port, int* fd) override {
    return sp_get_port_handle(port, fd);
  }
  int SetExclusive(int fd) override { return ioctl(fd, TIOCEXCL) == 0 ? 0 : errno; }

  sp_return SetBaudrate(sp_port* port, int baudrate) override {
    return sp_set_baudrate(port, baudrate);
  }
  sp_return SetBits(sp_port* port, int bits) override { return sp_set_bits(port, bits); }
  sp_return SetParity(sp_port* port, sp_parity parity) override {
    return sp_set_parity(port, parity);
  }
  sp_return SetStopbits(sp_port* port, int stopbits) override {
    return sp_set_stopbits(port, stopbits);
  }
  sp_return SetFlowcontrol(sp_port* port, sp_flowcontrol flowcontrol) override {
    return sp_set_flowcontrol(port, flowcontrol);
  }
  sp_return Flush(sp_port* port, sp_buffer buffers) override { return sp_flush(port, buffers); }

  int BlockingRead(sp_port* port, void* buf, size_t count, unsigned timeoutMs) override {
    return sp_blocking_read(port, buf, count, timeoutMs);
  }
  int BlockingWrite(sp_port* port, const void* buf, size_t count, unsigned timeoutMs) override {
    return sp_blocking_write(port, buf, count, timeoutMs);
  }
  int InputWaiting(sp_port* port) override { return sp_input_waiting(port); }

  int LastErrorCode() override { return sp_last_error_code(); }

  uint64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
  }
};

}  // namespace

SerialApi& RealSerialApi() {
  // Never destroyed: a port may still be in use while static objects go.
  static auto* api = new LibSerialPort();
  return *api;
}

}  // namespace d2xx::serial
