// A stand-in for libserialport: a fixed set of ports, scripted failures and
// a bridge that can be unplugged, recording every call the driver makes.
#ifndef QUORVIN_TESTS_SERIAL_FAKESERIALAPI_H
#define QUORVIN_TESTS_SERIAL_FAKESERIALAPI_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "d2xx/serial/SerialApi.h"

namespace d2xx::serial::testing {

struct FakePort {
  std::string name;
  sp_transport transport = SP_TRANSPORT_USB;
  int vid = 0x0403;  // FTDI
  int pid = 0x6001;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  std::string group = "dialout";  // owner of the device node
  std::string usbPath = "1-1";    // the USB device's port path in sysfs
};

// A scripted failure: the result a call returns and the errno behind it.
struct Failure {
  int result = SP_ERR_FAIL;
  int error = 0;
};

class FakeSerialApi : public SerialApi {
 public:
  // What the system has; listed in this order, not sorted.
  std::vector<FakePort> ports;
  bool listFails = false;
  std::optional<Failure> openFailure;
  int fd = 7;
  int exclusiveError = 0;
  // Failures by call name ("Flush", "BlockingRead", ...), until erased.
  std::map<std::string, Failure> failures;
  // Once set, the port behaves as a hung-up tty: reads find nothing, every
  // other call fails with EIO.
  bool unplugged = false;
  // The same for the ports of these names alone, the others going on.
  std::set<std::string> gone;
  // What arrives during each BlockingRead; a chunk longer than the read
  // waits for the next one.
  std::deque<std::string> arrivals;
  size_t writeLimit = SIZE_MAX;  // bytes a write gets out before it times out

  std::vector<std::string> calls;  // every call on an open port, by name
  std::vector<unsigned> readTimeouts;
  std::vector<unsigned> writeTimeouts;
  std::string written;
  std::map<std::string, std::string> writtenTo;  // by the port path of the port written to
  std::vector<std::string> opened;               // port names, as opened
  sp_flowcontrol flowcontrol = static_cast<sp_flowcontrol>(-1);
  int bits = 0;
  int stopbits = 0;
  sp_parity parity = SP_PARITY_INVALID;
  int baudrate = 0;
  std::optional<sp_buffer> flushed;
  int liveLists = 0;
  int looks = 0;                     // UsbTtyNames calls
  uint64_t nowMs = 0;                // the driver's clock, moved by the test
  std::set<const FakePort*> copies;  // copies not yet freed
  std::set<const FakePort*> open;

  // The USB ports that sysfs shows; an unplugged bridge is taken out of
  // `ports` by the test. Every look is counted.
  std::vector<std::string> UsbTtyNames() override {
    ++looks;
    std::vector<std::string> names;
    for (const FakePort& p : ports)
      if (p.transport == SP_TRANSPORT_USB) names.push_back(p.name.substr(p.name.rfind('/') + 1));
    return names;
  }
  sp_return GetPortByName(const char* name, sp_port** port) override {
    for (FakePort& p : ports) {
      if (p.name == name) return CopyPort(Sp(&p), port);
    }
    return Fail({SP_ERR_ARG, 0});
  }
  uint64_t NowMs() override { return nowMs; }
  std::string UsbPortPath(const char* name) override {
    for (const FakePort& p : ports)
      if (p.name == name && p.transport == SP_TRANSPORT_USB) return p.usbPath;
    return {};
  }

  sp_return ListPorts(sp_port*** list) override {
    if (listFails) return Fail({SP_ERR_FAIL, EACCES});
    auto** out = new sp_port*[ports.size() + 1];
    for (size_t i = 0; i < ports.size(); ++i) out[i] = Sp(&ports[i]);
    out[ports.size()] = nullptr;
    *list = out;
    ++liveLists;
    return SP_OK;
  }
  void FreePortList(sp_port** list) override {
    delete[] list;
    --liveLists;
  }
  const char* GetPortName(const sp_port* port) override { return Of(port)->name.c_str(); }
  sp_transport GetPortTransport(const sp_port* port) override { return Of(port)->transport; }
  sp_return GetPortUsbVidPid(const sp_port* port, int* vid, int* pid) override {
    if (Of(port)->transport != SP_TRANSPORT_USB) return SP_ERR_ARG;
    *vid = Of(port)->vid;
    *pid = Of(port)->pid;
    return SP_OK;
  }
  const char* GetPortUsbProduct(const sp_port* port) override {
    return Of(port)->product ? Of(port)->product->c_str() : nullptr;
  }
  const char* GetPortUsbSerial(const sp_port* port) override {
    return Of(port)->serial ? Of(port)->serial->c_str() : nullptr;
  }
  sp_return CopyPort(const sp_port* port, sp_port** copy) override {
    auto* c = new FakePort(*Of(port));
    copies.insert(c);
    *copy = Sp(c);
    return SP_OK;
  }
  void FreePort(sp_port* port) override {
    copies.erase(Of(port));
    delete Of(port);
  }

  sp_return Open(sp_port* port, sp_mode mode) override {
    if (mode != SP_MODE_READ_WRITE) return SP_ERR_ARG;
    if (openFailure) return Fail(*openFailure);
    opened.push_back(Of(port)->name);
    open.insert(Of(port));
    return SP_OK;
  }
  sp_return Close(sp_port* port) override {
    open.erase(Of(port));
    return SP_OK;
  }
  sp_return GetPortHandle(const sp_port*, int* out) override {
    *out = fd;
    return SP_OK;
  }
  int SetExclusive(int) override { return exclusiveError; }
  std::string NodeGroup(const char* path) override {
    for (const FakePort& p : ports)
      if (p.name == path) return p.group;
    return {};
  }

  sp_return SetBaudrate(sp_port*, int value) override {
    return Setting("SetBaudrate", [&] { baudrate = value; });
  }
  sp_return SetBits(sp_port*, int value) override {
    return Setting("SetBits", [&] { bits = value; });
  }
  sp_return SetParity(sp_port*, sp_parity value) override {
    return Setting("SetParity", [&] { parity = value; });
  }
  sp_return SetStopbits(sp_port*, int value) override {
    return Setting("SetStopbits", [&] { stopbits = value; });
  }
  sp_return SetFlowcontrol(sp_port*, sp_flowcontrol value) override {
    return Setting("SetFlowcontrol", [&] { flowcontrol = value; });
  }
  sp_return Flush(sp_port*, sp_buffer value) override {
    return Setting("Flush", [&] { flushed = value; });
  }

  int BlockingRead(sp_port* port, void* buf, size_t count, unsigned timeoutMs) override {
    calls.push_back("BlockingRead");
    readTimeouts.push_back(timeoutMs);
    if (readTimeouts.size() > kReadLimit) {
      // A driver that keeps waiting on a silent port would hang the test.
      if (readTimeouts.size() == kReadLimit + 1) ADD_FAILURE() << "reads without end";
      return Fail({SP_ERR_FAIL, 0});
    }
    if (auto f = Scripted("BlockingRead")) return Fail(*f);
    if (Gone(port) || arrivals.empty()) return 0;
    std::string& chunk = arrivals.front();
    const size_t n = std::min(count, chunk.size());
    std::memcpy(buf, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) arrivals.pop_front();
    return static_cast<int>(n);
  }
  int BlockingWrite(sp_port* port, const void* buf, size_t count, unsigned timeoutMs) override {
    calls.push_back("BlockingWrite");
    writeTimeouts.push_back(timeoutMs);
    if (Gone(port)) return Fail({SP_ERR_FAIL, EIO});
    if (auto f = Scripted("BlockingWrite")) return Fail(*f);
    const size_t n = std::min(count, writeLimit);
    written.append(static_cast<const char*>(buf), n);
    writtenTo[Of(port)->usbPath].append(static_cast<const char*>(buf), n);
    return static_cast<int>(n);
  }
  int InputWaiting(sp_port* port) override {
    calls.push_back("InputWaiting");
    if (Gone(port)) return Fail({SP_ERR_FAIL, EIO});
    if (auto f = Scripted("InputWaiting")) return Fail(*f);
    size_t n = 0;
    for (const auto& chunk : arrivals) n += chunk.size();
    return static_cast<int>(n);
  }

  int LastErrorCode() override { return lastError_; }

 private:
  static sp_port* Sp(FakePort* p) { return reinterpret_cast<sp_port*>(p); }
  static FakePort* Of(const sp_port* p) {
    return reinterpret_cast<FakePort*>(const_cast<sp_port*>(p));
  }
  std::optional<Failure> Scripted(const std::string& name) {
    auto it = failures.find(name);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
  sp_return Fail(const Failure& f) {
    lastError_ = f.error;
    return static_cast<sp_return>(f.result);
  }
  bool Gone(const sp_port* port) const { return unplugged || gone.count(Of(port)->name) != 0; }
  template <typename Apply>
  sp_return Setting(const char* name, Apply apply) {
    calls.push_back(name);
    if (unplugged) return Fail({SP_ERR_FAIL, EIO});
    if (auto f = Scripted(name)) return Fail(*f);
    apply();
    return SP_OK;
  }

  static constexpr size_t kReadLimit = 1000;
  int lastError_ = 0;
};

}  // namespace d2xx::serial::testing

#endif
