// link/D2XX4XE.h is one contract: the same cases, run against both driver
// libraries' drivers, each with the module on one bridge and opened (the
// serial one over a stand-in for libserialport, the simulated one on a
// clock the test holds still).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "d2xx/Boundary.h"
#include "d2xx/serial/SerialDriver.h"
#include "d2xx/sim/SimModule.h"
#include "link/D2XX4XE.h"
#include "tests/serial/FakeSerialApi.h"

namespace {

char kSerial[] = "S9040401";

struct StillClock : sim::TimeSource {
  uint64_t NowUs() override { return now; }
  void SleepUntilUs(uint64_t whenUs) override { now = std::max(now, whenUs); }
  uint64_t now = 1'000'000;
};

struct SimRig {
  void Unplug() { driver.Unplug(); }
  StillClock clock;
  sim::Module driver{sim::ParseBehaviour("noise=0"), clock};
};

struct SerialRig {
  SerialRig() {
    d2xx::serial::testing::FakePort port;
    port.name = "/dev/ttyUSB0";
    port.serial = kSerial;
    port.product = "TC-4 Temperature Controller";
    api.ports = {port};
  }
  // A hung-up tty that has left sysfs too.
  void Unplug() {
    api.unplugged = true;
    api.ports.clear();
  }
  d2xx::serial::testing::FakeSerialApi api;
  d2xx::serial::SerialDriver driver{api};
};

template <typename Driver>
struct Case {
  const char* what;
  std::function<FT_STATUS(Driver&, FT_HANDLE)> call;
  FT_STATUS expected;
};

// Every case a driver of the contract must answer alike, whatever the
// device behind it.
template <typename Driver>
std::vector<Case<Driver>> Cases() {
  static char buffer[16];
  static uint32_t count;
  static int stranger;
  FT_HANDLE foreign = &stranger;
  return {
      // Listing.
      {"count",
       [](Driver& d, FT_HANDLE) { return d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY); },
       FT_OK},
      {"count into nothing",
       [](Driver& d, FT_HANDLE) { return d.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); },
       FT_INVALID_PARAMETER},
      {"description into nothing",
       [](Driver& d, FT_HANDLE) {
         return d.ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
       },
       FT_INVALID_PARAMETER},
      {"an index beyond the devices",
       [](Driver& d, FT_HANDLE) {
         char text[FT_DESCRIPTION_MAX];
         return d.ListDevices(reinterpret_cast<void*>(uintptr_t{1}), text,
                              FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
       },
       FT_DEVICE_NOT_FOUND},
      {"by index, the serial number",
       [](Driver& d, FT_HANDLE) {
         char text[FT_DESCRIPTION_MAX] = {};
         const FT_STATUS st =
             d.ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
         return st == FT_OK && std::strcmp(text, kSerial) != 0 ? FT_STATUS{FT_OTHER_ERROR} : st;
       },
       FT_OK},
      {"no listing flag", [](Driver& d, FT_HANDLE) { return d.ListDevices(&count, buffer, 0); },
       FT_INVALID_PARAMETER},
      // Opening.
      {"the open device again",
       [](Driver& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         return d.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_DEVICE_NOT_OPENED},
      {"another serial number",
       [](Driver& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         char other[] = "S0000000";
         return d.OpenEx(other, FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_DEVICE_NOT_FOUND},
      {"open by description",
       [](Driver& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         return d.OpenEx(kSerial, FT_OPEN_BY_DESCRIPTION_FLAG, &h);
       },
       FT_INVALID_PARAMETER},
      // Handles.
      {"a null handle", [](Driver& d, FT_HANDLE) { return d.SetBaudRate(nullptr, 9600); },
       FT_INVALID_HANDLE},
      {"a handle of nobody's",
       [foreign](Driver& d, FT_HANDLE) { return d.Purge(foreign, FT_PURGE_RX); },
       FT_INVALID_HANDLE},
      // Flow control.
      {"none", [](Driver& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_NONE, 0, 0); },
       FT_OK},
      {"RTS/CTS",
       [](Driver& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_RTS_CTS, 0x11, 0x13); },
       FT_OK},
      {"XON/XOFF with its characters",
       [](Driver& d, FT_HANDLE h) {
         return d.SetFlowControl(h, FT_FLOW_XON_XOFF, FT_XON_CHAR, FT_XOFF_CHAR);
       },
       FT_OK},
      {"XON/XOFF with other characters",
       [](Driver& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_XON_XOFF, 0x12, 0x14); },
       FT_INVALID_PARAMETER},
      {"an unknown mode",
       [](Driver& d, FT_HANDLE h) { return d.SetFlowControl(h, 0x0800, 0x11, 0x13); },
       FT_INVALID_PARAMETER},
      // Data characteristics.
      {"8N1",
       [](Driver& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
       },
       FT_OK},
      {"7, two stop bits, space parity",
       [](Driver& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_SPACE);
       },
       FT_OK},
      {"mark parity",
       [](Driver& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK);
       },
       FT_OK},
      {"parity 5",
       [](Driver& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, 5);
       },
       FT_INVALID_PARAMETER},
      {"6 data bits",
       [](Driver& d, FT_HANDLE h) { return d.SetDataCharacteristics(h, 6, FT_STOP_BITS_1, 0); },
       FT_INVALID_PARAMETER},
      {"stop-bits code 1",
       [](Driver& d, FT_HANDLE h) { return d.SetDataCharacteristics(h, FT_BITS_8, 1, 0); },
       FT_INVALID_PARAMETER},
      // Baud rate.
      {"9600", [](Driver& d, FT_HANDLE h) { return d.SetBaudRate(h, 9600); }, FT_OK},
      {"0 baud", [](Driver& d, FT_HANDLE h) { return d.SetBaudRate(h, 0); }, FT_INVALID_PARAMETER},
      {"beyond the fastest bridge",
       [](Driver& d, FT_HANDLE h) { return d.SetBaudRate(h, FT_BAUD_MAX + 1); },
       FT_INVALID_PARAMETER},
      // Purge.
      {"receive queue", [](Driver& d, FT_HANDLE h) { return d.Purge(h, FT_PURGE_RX); }, FT_OK},
      {"both queues", [](Driver& d, FT_HANDLE h) { return d.Purge(h, FT_PURGE_RX | FT_PURGE_TX); },
       FT_OK},
      {"mask 0", [](Driver& d, FT_HANDLE h) { return d.Purge(h, 0); }, FT_INVALID_PARAMETER},
      {"mask 4", [](Driver& d, FT_HANDLE h) { return d.Purge(h, 4); }, FT_INVALID_PARAMETER},
      // Time-outs, queue, transfers.
      {"time-outs", [](Driver& d, FT_HANDLE h) { return d.SetTimeouts(h, 200, 200); }, FT_OK},
      {"queue status into nothing",
       [](Driver& d, FT_HANDLE h) { return d.GetQueueStatus(h, nullptr); }, FT_INVALID_PARAMETER},
      {"a write from nothing",
       [](Driver& d, FT_HANDLE h) { return d.Write(h, nullptr, 5, &count); }, FT_INVALID_PARAMETER},
      {"a write without its count",
       [](Driver& d, FT_HANDLE h) { return d.Write(h, buffer, 5, nullptr); }, FT_INVALID_PARAMETER},
      {"a write of nothing", [](Driver& d, FT_HANDLE h) { return d.Write(h, buffer, 0, &count); },
       FT_OK},
      {"a write beyond the largest transfer",
       [](Driver& d, FT_HANDLE h) { return d.Write(h, buffer, FT_TRANSFER_MAX + 1u, &count); },
       FT_INVALID_PARAMETER},
      {"a read into nothing", [](Driver& d, FT_HANDLE h) { return d.Read(h, nullptr, 5, &count); },
       FT_INVALID_PARAMETER},
      {"a read beyond the largest transfer",
       [](Driver& d, FT_HANDLE h) { return d.Read(h, buffer, FT_TRANSFER_MAX + 1u, &count); },
       FT_INVALID_PARAMETER},
  };
}

template <typename Rig>
class DriverContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig.driver.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
  }
  Rig rig;
  FT_HANDLE handle = nullptr;
};

using Drivers = ::testing::Types<SimRig, SerialRig>;
TYPED_TEST_SUITE(DriverContractTest, Drivers);

TYPED_TEST(DriverContractTest, AnswersEveryCaseAsTheContractSays) {
  using Driver = decltype(this->rig.driver);
  for (const Case<Driver>& c : Cases<Driver>()) {
    EXPECT_EQ(c.call(this->rig.driver, this->handle), c.expected) << c.what;
  }
}

// A failed read or write stores a count of 0, whatever made it fail.
TYPED_TEST(DriverContractTest, AFailedTransferStoresACountOfZero) {
  using Driver = decltype(this->rig.driver);
  static char buffer[16] = "*X01\r";
  int stranger = 0;
  const struct {
    const char* what;
    FT_HANDLE handle;  // null: the open one
    std::function<FT_STATUS(Driver&, FT_HANDLE, uint32_t*)> call;
  } cases[] = {
      {"a read on a null handle", nullptr,
       [](Driver& d, FT_HANDLE, uint32_t* n) { return d.Read(nullptr, buffer, 9, n); }},
      {"a write on a null handle", nullptr,
       [](Driver& d, FT_HANDLE, uint32_t* n) { return d.Write(nullptr, buffer, 5, n); }},
      {"a read on a handle of nobody's", &stranger,
       [](Driver& d, FT_HANDLE h, uint32_t* n) { return d.Read(h, buffer, 9, n); }},
      {"a write on a handle of nobody's", &stranger,
       [](Driver& d, FT_HANDLE h, uint32_t* n) { return d.Write(h, buffer, 5, n); }},
      {"a read into nothing", nullptr,
       [](Driver& d, FT_HANDLE h, uint32_t* n) { return d.Read(h, nullptr, 9, n); }},
      {"a write from nothing", nullptr,
       [](Driver& d, FT_HANDLE h, uint32_t* n) { return d.Write(h, nullptr, 5, n); }},
      {"a read beyond the largest transfer", nullptr,
       [](Driver& d, FT_HANDLE h, uint32_t* n) {
         return d.Read(h, buffer, FT_TRANSFER_MAX + 1u, n);
       }},
      {"a write beyond the largest transfer", nullptr,
       [](Driver& d, FT_HANDLE h, uint32_t* n) {
         return d.Write(h, buffer, FT_TRANSFER_MAX + 1u, n);
       }},
  };
  for (const auto& c : cases) {
    uint32_t count = 99;
    EXPECT_NE(c.call(this->rig.driver, c.handle ? c.handle : this->handle, &count), FT_OK)
        << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }

  // The bridge pulled out: the call that finds it gone, and every one after.
  ASSERT_EQ(this->rig.driver.SetTimeouts(this->handle, 200, 200), FT_OK);
  this->rig.Unplug();
  for (const char* when : {"noticing the loss", "after the loss"}) {
    for (bool read : {true, false}) {
      uint32_t count = 99;
      const FT_STATUS st = read ? this->rig.driver.Read(this->handle, buffer, 9, &count)
                                : this->rig.driver.Write(this->handle, buffer, 5, &count);
      EXPECT_EQ(st, FT_IO_ERROR) << (read ? "a read " : "a write ") << when;
      EXPECT_EQ(count, 0u) << (read ? "a read " : "a write ") << when;
    }
  }
}

TEST(DriverBoundaryTest, NoExceptionLeavesALibrary) {
  EXPECT_EQ(d2xx::Guarded([] { return FT_STATUS{FT_IO_ERROR}; }), FT_STATUS{FT_IO_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw std::bad_alloc(); }),
            FT_STATUS{FT_OTHER_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw std::runtime_error("inside"); }),
            FT_STATUS{FT_OTHER_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw 42; }), FT_STATUS{FT_OTHER_ERROR});
}

}  // namespace
