// The module on one bridge behind each of the project's drivers, for the
// contract's table of cases: the serial driver over a stand-in for
// libserialport, the simulated module on a clock the test holds still. The
// hooks do to the device what a case needs, each driver its own way.
#ifndef QUORVIN_TESTS_DRIVERS_DRIVERRIGS_H
#define QUORVIN_TESTS_DRIVERS_DRIVERRIGS_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d2xx/Contract.h"
#include "d2xx/Driver.h"
#include "d2xx/serial/SerialDriver.h"
#include "d2xx/sim/Bench.h"
#include "d2xx/sim/SimModule.h"
#include "tests/serial/FakeSerialApi.h"

namespace drivertest {

inline char kSerial[] = "S9040401";

// The state the module's bridge is in when the rig is made.
enum class Device {
  kPresent,  // plugged in, free to open
  kAbsent,   // not plugged in
  kDenied,   // plugged in, its node not this user's to open
  kBusy,     // plugged in, held open by another program
};

class Rig {
 public:
  virtual ~Rig() = default;
  virtual d2xx::Driver& Driver() = 0;
  // Pulls the bridge out: the next call on its handle finds it gone.
  virtual void Unplug() = 0;
  // Puts it back, a device that has forgotten its settings.
  virtual void Replug() = 0;
  // Moves the driver's clock on.
  virtual void AdvanceMs(uint64_t ms) = 0;
  // Whether anything reached the device since the last Forget().
  virtual bool Touched() = 0;
  virtual void Forget() = 0;
  // The baud rate the device works at now.
  virtual uint32_t DeviceBaudRate() = 0;
  // A handle that another driver of the same kind opened.
  virtual FT_HANDLE ForeignHandle() = 0;
};

struct RigMaker {
  const char* name;
  std::function<std::unique_ptr<Rig>(Device)> make;
};

// The simulated drivers' clock: still, but for a sleep and the test's moves.
struct StillClock : sim::TimeSource {
  uint64_t NowUs() override { return now; }
  void SleepUntilUs(uint64_t whenUs) override { now = std::max(now, whenUs); }
  uint64_t now = 1'000'000;
};

class SimRig final : public Rig {
 public:
  explicit SimRig(Device device)
      : module_(sim::ParseBehaviour(std::string("noise=0") + Words(device)), clock_) {}
  d2xx::Driver& Driver() override { return module_; }
  void Unplug() override { module_.Unplug(); }
  void Replug() override { module_.Replug(); }
  void AdvanceMs(uint64_t ms) override { clock_.now += ms * 1000; }
  bool Touched() override { return module_.Transcript().size() > frames_; }
  void Forget() override { frames_ = module_.Transcript().size(); }
  uint32_t DeviceBaudRate() override { return module_.BaudRate(); }
  FT_HANDLE ForeignHandle() override {
    FT_HANDLE h = nullptr;
    other_.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h);
    return h;
  }

 private:
  static const char* Words(Device device) {
    switch (device) {
      case Device::kAbsent:
        return ",absent";
      case Device::kDenied:
        return ",denied";
      case Device::kBusy:
        return ",busy";
      default:
        return "";
    }
  }
  StillClock clock_;
  sim::Module module_;
  sim::Module other_{sim::ParseBehaviour("noise=0"), clock_};
  size_t frames_ = 0;
};

class SerialRig final : public Rig {
 public:
  explicit SerialRig(Device device) {
    port_.name = "/dev/ttyUSB0";
    port_.serial = kSerial;
    port_.product = "TC-4 Temperature Controller";
    if (device != Device::kAbsent) api_.ports = {port_};
    // What open() says of a node of another group, and of a port another
    // program took exclusively.
    if (device == Device::kDenied) api_.openFailure = {SP_ERR_FAIL, EACCES};
    if (device == Device::kBusy) api_.openFailure = {SP_ERR_FAIL, EBUSY};
    otherApi_.ports = {port_};
  }
  d2xx::Driver& Driver() override { return driver_; }
  // A hung-up tty that has left sysfs too.
  void Unplug() override {
    api_.unplugged = true;
    api_.ports.clear();
  }
  void Replug() override {
    api_.unplugged = false;
    api_.ports = {port_};
    api_.baudrate = 0;
  }
  void AdvanceMs(uint64_t ms) override { api_.nowMs += ms; }
  bool Touched() override { return !api_.calls.empty() || !api_.opened.empty(); }
  void Forget() override {
    api_.calls.clear();
    api_.opened.clear();
  }
  uint32_t DeviceBaudRate() override { return static_cast<uint32_t>(api_.baudrate); }
  FT_HANDLE ForeignHandle() override {
    FT_HANDLE h = nullptr;
    other_.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h);
    return h;
  }

 private:
  d2xx::serial::testing::FakePort port_;
  d2xx::serial::testing::FakeSerialApi api_;
  d2xx::serial::SerialDriver driver_{api_};
  d2xx::serial::testing::FakeSerialApi otherApi_;
  d2xx::serial::SerialDriver other_{otherApi_};
};

// Two bridges of one serial number (kSerial) in two USB ports, kPorts[0]
// and kPorts[1], listed in that order, behind each driver.
inline const char* const kPorts[] = {"1-1.2", "1-1.3"};

class TwinRig {
 public:
  virtual ~TwinRig() = default;
  virtual d2xx::Driver& Driver() = 0;
  // Pulls bridge i out.
  virtual void Unplug(int i) = 0;
  // Puts bridge i back, into the USB port `port`.
  virtual void ReplugInto(int i, const char* port) = 0;
  virtual void AdvanceMs(uint64_t ms) = 0;
  // Everything written to bridge i so far.
  virtual std::string WrittenTo(int i) = 0;
};

struct TwinRigMaker {
  const char* name;
  std::function<std::unique_ptr<TwinRig>()> make;
};

class SimTwinRig final : public TwinRig {
 public:
  SimTwinRig()
      : bench_(sim::ParseBridges(std::string("noise=0,port=") + kPorts[0] +
                                 ";noise=0,port=" + kPorts[1]),
               clock_) {}
  d2xx::Driver& Driver() override { return bench_; }
  void Unplug(int i) override { bench_.At(i).Unplug(); }
  void ReplugInto(int i, const char* port) override { bench_.At(i).Replug(port); }
  void AdvanceMs(uint64_t ms) override { clock_.now += ms * 1000; }
  std::string WrittenTo(int i) override {
    std::string all;
    for (const auto& frame : bench_.At(i).Transcript()) all += frame.bytes;
    return all;
  }

 private:
  StillClock clock_;
  sim::Bench bench_;
};

class SerialTwinRig final : public TwinRig {
 public:
  SerialTwinRig() {
    for (int i = 0; i < 2; ++i) {
      ports_[i].name = "/dev/ttyUSB" + std::to_string(i);
      ports_[i].serial = kSerial;
      ports_[i].usbPath = kPorts[i];
      api_.ports.push_back(ports_[i]);
    }
  }
  d2xx::Driver& Driver() override { return driver_; }
  // A hung-up tty that has left sysfs too.
  void Unplug(int i) override {
    api_.gone.insert(ports_[i].name);
    std::erase_if(api_.ports, [&](const auto& p) { return p.name == ports_[i].name; });
  }
  // Back under a new node, as the kernel numbers a port plugged in again;
  // the old node stays hung up.
  void ReplugInto(int i, const char* port) override {
    ports_[i].name = "/dev/ttyUSB" + std::to_string(next_++);
    ports_[i].usbPath = port;
    api_.ports.push_back(ports_[i]);
  }
  void AdvanceMs(uint64_t ms) override { api_.nowMs += ms; }
  std::string WrittenTo(int i) override {
    std::string all;
    for (const auto& [path, bytes] : api_.writtenTo)
      if (path == kPorts[i] || path == ports_[i].usbPath) all += bytes;
    return all;
  }

 private:
  d2xx::serial::testing::FakePort ports_[2];
  int next_ = 2;
  d2xx::serial::testing::FakeSerialApi api_;
  d2xx::serial::SerialDriver driver_{api_};
};

inline std::vector<TwinRigMaker> TwinRigs() {
  return {{"Sim", [] { return std::unique_ptr<TwinRig>(new SimTwinRig()); }},
          {"Serial", [] { return std::unique_ptr<TwinRig>(new SerialTwinRig()); }}};
}

inline std::vector<RigMaker> Rigs() {
  return {{"Sim", [](Device d) { return std::unique_ptr<Rig>(new SimRig(d)); }},
          {"Serial", [](Device d) { return std::unique_ptr<Rig>(new SerialRig(d)); }}};
}

}  // namespace drivertest

#endif
