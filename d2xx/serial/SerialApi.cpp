/*
 * Implements SerialApi over libserialport and Linux system calls. Most members forward to the sp_
 * call of the same name, while UsbTtyNames, UsbPortPath, SetExclusive, NodeGroup and BlockingRead
 * work directly on sysfs, the descriptor or the group database. RealSerialApi makes the single
 * instance, whose constructor silences libserialport's debug output. BlockingRead and
 * LastErrorCode share a thread-local errno: a failure detected here stores it and returns
 * SP_ERR_FAIL, and the next LastErrorCode hands it out once before falling back to libserialport's
 * own.
 */
#include "d2xx/serial/SerialApi.h"

#include "d2xx/Contract.h"

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

// libserialport's debug handler itself. Not in its public header, so taken
// weakly: sp_set_debug_handler() traces its own call through the handler it
// replaces, which prints to stderr whenever LIBSERIALPORT_DEBUG is set.
extern "C" __attribute__((weak)) void (*sp_debug_handler)(const char* format, ...);

namespace d2xx::serial {
namespace {

class LibSerialPort final : public SerialApi {
 public:
  LibSerialPort() {
    // The weak variable's address is null when libserialport does not export it; only then is the
    // public setter used.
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
      // Skips "." and "..". Entries whose link cannot be read, or whose target does not contain
      // "usb", are left out too.
      if (entry->d_name[0] == '.') continue;
      const std::string path = kClass + std::string(entry->d_name);
      char target[4096];
      // readlink does not terminate its result, so one byte is kept free for the '\0'.
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string_view(target).find("usb") != std::string_view::npos)
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }
  std::string UsbPortPath(const char* name) override {
    const std::string_view node(name);
    const size_t slash = node.rfind('/');
    const std::string entry =
        "/sys/class/tty/" +
        std::string(slash == std::string_view::npos ? node : node.substr(slash + 1));
    // Resolves the class entry's link to the device's real sysfs folder, from which the loop
    // climbs.
    char* real = realpath(entry.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string dir = real;
    free(real);
    // Up from the tty past its interface ("1-1.4:1.0") to the first folder
    // that is a USB device: the one with a vendor id.
    while (dir.size() > 1) {
      // For a path ending ".../1-1.4/1-1.4:1.0/ttyUSB0/tty/ttyUSB0", each folder is tested in turn
      // up to "1-1.4", the first with idVendor, which is returned.
      const size_t up = dir.rfind('/');
      if (up == std::string::npos || up == 0) break;
      const std::string base = dir.substr(up + 1);
      if (access((dir + "/idVendor").c_str(), F_OK) == 0)
        return contract::IsPortPath(base) ? base : std::string();
      dir.resize(up);
    }
    return {};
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
  int SetExclusive(int fd) override {
    // TIOCEXCL comes first. The flock is non-blocking so a held lock fails at once, and its
    // EWOULDBLOCK is reported as EBUSY, which OpenExclusive maps to FT_DEVICE_IN_USE.
    if (ioctl(fd, TIOCEXCL) != 0) return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? EBUSY : errno;
  }
  std::string NodeGroup(const char* path) override {
    struct stat st {};
    if (stat(path, &st) != 0) return {};
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    // ERANGE means the buffer was too small, so it doubles from 4096 bytes up to 1 MiB; any other
    // result ends the loop.
    while (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    // With no group entry the numeric gid is returned, e.g. "20".
    return found != nullptr ? std::string(found->gr_name) : std::to_string(st.st_gid);
  }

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
    int fd = -1;
    if (sp_get_port_handle(port, &fd) != SP_OK) return SP_ERR_ARG;
    auto* bytes = static_cast<unsigned char*>(buf);
    // The deadline is fixed once, so partial reads never extend the total wait.
    const uint64_t deadline = NowMs() + timeoutMs;
    size_t done = 0;
    bool readable = false;  // poll() said so since the last read
    while (done < count) {
      // A non-blocking read comes first, so bytes already waiting return without a poll.
      const int got = sp_nonblocking_read(port, bytes + done, count - done);
      if (got < 0) return got;
      // Readable, yet nothing: the end of file of a hung-up line.
      if (got == 0 && readable) return HungUp();
      done += static_cast<size_t>(got);
      if (done == count) break;
      // -1 makes poll wait without limit, which is what timeoutMs 0 means.
      int waitMs = -1;
      if (timeoutMs != 0) {
        const uint64_t now = NowMs();
        if (now >= deadline) break;
        waitMs = static_cast<int>(deadline - now);
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, waitMs);
      // An interrupted poll retries, and the remaining wait is recomputed from the same deadline.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Failed(errno);
      // On time-out the bytes moved so far are returned, possibly fewer than asked, e.g. 3 of 10.
      if (ready == 0) break;
      // An error or invalid descriptor is treated like a hang-up, reported as EIO.
      if ((p.revents & (POLLERR | POLLNVAL)) != 0) return HungUp();
      readable = true;
    }
    return static_cast<int>(done);
  }
  int BlockingWrite(sp_port* port, const void* buf, size_t count, unsigned timeoutMs) override {
    return sp_blocking_write(port, buf, count, timeoutMs);
  }
  int InputWaiting(sp_port* port) override { return sp_input_waiting(port); }

  int LastErrorCode() override {
    // exchange clears the stored errno, so it is handed out only once.
    if (ownError_ != 0) return std::exchange(ownError_, 0);
    return sp_last_error_code();
  }

  uint64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds times 1000 plus nanoseconds divided by one million gives milliseconds.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
  }

 private:
  int Failed(int error) {
    ownError_ = error;
    return SP_ERR_FAIL;
  }
  int HungUp() { return Failed(EIO); }

  // The errno of a failure of this class's own, until LastErrorCode().
  static thread_local int ownError_;
};

thread_local int LibSerialPort::ownError_ = 0;

}  // namespace

SerialApi& RealSerialApi() {
  // Never destroyed: a port may still be in use while static objects go.
  static auto* api = new LibSerialPort();
  return *api;
}

}  // namespace d2xx::serial
