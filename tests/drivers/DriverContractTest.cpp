// link/D2XX4XE.h is one contract: the same cases, run against both driver
// libraries' drivers, each with the module on one bridge and opened (the
// serial one over a stand-in for libserialport, the simulated one on a
// clock the test holds still). What only one driver does is tested beside
// it (tests/serial, tests/sim); what the cases need to do to a device goes
// through the rig's hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "d2xx/Boundary.h"
#include "d2xx/OpenFailure.h"
#include "tests/drivers/DriverRigs.h"
#include "tests/drivers/HandleCalls.h"

namespace {

using drivertest::HandleCalls;
using drivertest::kSerial;
using drivertest::Rig;

// A named call on the driver and the handle opened in SetUp, with the status that every driver of
// the contract must return for it.
struct Case {
  const char* what;
  // Listing and opening cases ignore the handle argument; the others act on the open device.
  std::function<FT_STATUS(d2xx::Driver&, FT_HANDLE)> call;
  FT_STATUS expected;
};

// Every case a driver of the contract must answer alike, whatever the
// device behind it.
std::vector<Case> Cases() {
  // These are static so that the lambdas can stay captureless and still point at them; they are
  // shared by every case and every rig, and nothing checks their contents.
  static char buffer[16];
  static uint32_t count;
  // Its address is a handle that no driver gave out; the one lambda that needs it captures
  // `foreign` by value.
  static int stranger;
  FT_HANDLE foreign = &stranger;
  using D = d2xx::Driver;
  // Cases run in table order against one driver, so a case that succeeds in changing a setting,
  // such as flow control or baud rate, leaves that setting in place for the cases after it.
  return {
      // Listing.
      {"count", [](D& d, FT_HANDLE) { return d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY); },
       FT_OK},
      {"count into nothing",
       [](D& d, FT_HANDLE) { return d.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); },
       FT_INVALID_PARAMETER},
      {"description into nothing",
       [](D& d, FT_HANDLE) {
         // The description flag asks for text, but there is no buffer to put it in.
         return d.ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
       },
       FT_INVALID_PARAMETER},
      {"an index beyond the devices",
       [](D& d, FT_HANDLE) {
         char text[FT_DESCRIPTION_MAX];
         // The index travels as the pointer value itself; the rig has a single device at index 0
         // (nullptr), so 1 is one beyond.
         return d.ListDevices(reinterpret_cast<void*>(uintptr_t{1}), text,
                              FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
       },
       FT_DEVICE_NOT_FOUND},
      {"by index, the serial number",
       [](D& d, FT_HANDLE) {
         char text[FT_DESCRIPTION_MAX] = {};
         const FT_STATUS st =
             d.ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
         // A success with the wrong text becomes FT_OTHER_ERROR, so the case fails against its
         // expected FT_OK rather than passing on the status alone.
         return st == FT_OK && std::strcmp(text, kSerial) != 0 ? FT_STATUS{FT_OTHER_ERROR} : st;
       },
       FT_OK},
      {"by index, neither string",
       [](D& d, FT_HANDLE) { return d.ListDevices(nullptr, buffer, FT_LIST_BY_INDEX); },
       FT_INVALID_PARAMETER},
      {"the node of another serial number",
       [](D& d, FT_HANDLE) {
         FT_DEVICE_NODE node;
         // A serial number that differs from kSerial, so no device matches it.
         char other[] = "S0000000";
         return d.ListDevices(other, &node, FT_LIST_NODE_BY_SERIAL);
       },
       FT_DEVICE_NOT_FOUND},
      {"the node into nothing",
       [](D& d, FT_HANDLE) { return d.ListDevices(kSerial, nullptr, FT_LIST_NODE_BY_SERIAL); },
       FT_INVALID_PARAMETER},
      {"the node of no serial number",
       [](D& d, FT_HANDLE) {
         FT_DEVICE_NODE node;
         return d.ListDevices(nullptr, &node, FT_LIST_NODE_BY_SERIAL);
       },
       FT_INVALID_PARAMETER},
      {"no listing flag", [](D& d, FT_HANDLE) { return d.ListDevices(&count, buffer, 0); },
       FT_INVALID_PARAMETER},
      {"by index, the port path",
       [](D& d, FT_HANDLE) {
         char text[FT_DESCRIPTION_MAX] = {};
         const FT_STATUS st = d.ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH);
         // The one bridge of the rig sits in port "1-1"; a wrong text is turned into a status
         // mismatch, as in the serial-number case.
         return st == FT_OK && std::strcmp(text, "1-1") != 0 ? FT_STATUS{FT_OTHER_ERROR} : st;
       },
       FT_OK},
      {"by index, the port path into nothing",
       [](D& d, FT_HANDLE) {
         return d.ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH);
       },
       FT_INVALID_PARAMETER},
      {"the node in its port",
       [](D& d, FT_HANDLE) {
         FT_DEVICE_NODE node{};
         char port[] = "1-1";
         const FT_STATUS st = d.ListDevices(port, &node, FT_LIST_NODE_BY_PORT_PATH);
         // The listing by port must report the bridge's device node; any other node is turned into
         // a failure in the same way.
         return st == FT_OK && std::strcmp(node.node, "/dev/ttyUSB0") != 0
                    ? FT_STATUS{FT_OTHER_ERROR}
                    : st;
       },
       FT_OK},
      {"the node in another port",
       [](D& d, FT_HANDLE) {
         FT_DEVICE_NODE node;
         char port[] = "1-1.4";
         return d.ListDevices(port, &node, FT_LIST_NODE_BY_PORT_PATH);
       },
       FT_DEVICE_NOT_FOUND},
      {"the node in no port",
       [](D& d, FT_HANDLE) {
         FT_DEVICE_NODE node;
         return d.ListDevices(nullptr, &node, FT_LIST_NODE_BY_PORT_PATH);
       },
       FT_INVALID_PARAMETER},
      // Opening.
      {"the open device again",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         // SetUp has already opened this serial number, so a second open must report the device as
         // in use, not as missing.
         return d.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_DEVICE_IN_USE},
      {"another serial number",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         char other[] = "S0000000";
         return d.OpenEx(other, FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_DEVICE_NOT_FOUND},
      {"open by description",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         return d.OpenEx(kSerial, FT_OPEN_BY_DESCRIPTION_FLAG, &h);
       },
       FT_INVALID_PARAMETER},
      {"open by location",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         // The open by location named in this case is refused by the contract even though the
         // serial number would match.
         return d.OpenEx(kSerial, 4, &h);
       },
       FT_INVALID_PARAMETER},
      {"the open device again, by its port",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         char port[] = "1-1";
         return d.OpenEx(port, FT_OPEN_BY_PORT_PATH, &h);
       },
       FT_DEVICE_IN_USE},
      {"the open device again, by its port and serial number",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         // FT_PORT_AND_SERIAL holds the port first, then the serial number; the open matches only
         // when both do.
         FT_PORT_AND_SERIAL both{"1-1", kSerial};
         return d.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h);
       },
       FT_DEVICE_IN_USE},
      {"another port",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         char port[] = "1-1.4";
         return d.OpenEx(port, FT_OPEN_BY_PORT_PATH, &h);
       },
       FT_DEVICE_NOT_FOUND},
      {"its port with another serial number",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         FT_PORT_AND_SERIAL both{"1-1", "S0000000"};
         return d.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h);
       },
       FT_DEVICE_NOT_FOUND},
      {"its serial number in another port",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         FT_PORT_AND_SERIAL both{"1-1.4", kSerial};
         return d.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h);
       },
       FT_DEVICE_NOT_FOUND},
      {"port and serial number without the port",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         FT_PORT_AND_SERIAL both{nullptr, kSerial};
         return d.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h);
       },
       FT_INVALID_PARAMETER},
      {"port and serial number without the serial number",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         FT_PORT_AND_SERIAL both{"1-1", nullptr};
         return d.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h);
       },
       FT_INVALID_PARAMETER},
      {"the port flag and the serial flag together",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         // Each flag alone would find the open device, yet asking for both at once is refused as a
         // parameter error.
         return d.OpenEx(kSerial, FT_OPEN_BY_PORT_PATH | FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_INVALID_PARAMETER},
      {"open no port",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         return d.OpenEx(nullptr, FT_OPEN_BY_PORT_PATH, &h);
       },
       FT_INVALID_PARAMETER},
      {"open no serial number",
       [](D& d, FT_HANDLE) {
         FT_HANDLE h = nullptr;
         return d.OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h);
       },
       FT_INVALID_PARAMETER},
      {"open into no handle",
       [](D& d, FT_HANDLE) { return d.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, nullptr); },
       FT_INVALID_PARAMETER},
      // Handles.
      {"a null handle", [](D& d, FT_HANDLE) { return d.SetBaudRate(nullptr, 9600); },
       FT_INVALID_HANDLE},
      {"a handle of nobody's", [foreign](D& d, FT_HANDLE) { return d.Purge(foreign, FT_PURGE_RX); },
       FT_INVALID_HANDLE},
      // Flow control.
      {"none", [](D& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_NONE, 0, 0); }, FT_OK},
      {"RTS/CTS",
       [](D& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_RTS_CTS, 0x11, 0x13); }, FT_OK},
      {"XON/XOFF with its characters",
       [](D& d, FT_HANDLE h) {
         return d.SetFlowControl(h, FT_FLOW_XON_XOFF, FT_XON_CHAR, FT_XOFF_CHAR);
       },
       FT_OK},
      {"XON/XOFF with other characters",
       [](D& d, FT_HANDLE h) { return d.SetFlowControl(h, FT_FLOW_XON_XOFF, 0x12, 0x14); },
       FT_INVALID_PARAMETER},
      {"an unknown mode", [](D& d, FT_HANDLE h) { return d.SetFlowControl(h, 0x0800, 0x11, 0x13); },
       FT_INVALID_PARAMETER},
      // Data characteristics.
      {"8N1",
       [](D& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
       },
       FT_OK},
      {"7, two stop bits, space parity",
       [](D& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_SPACE);
       },
       FT_OK},
      {"mark parity",
       [](D& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK);
       },
       FT_OK},
      {"parity 5",
       [](D& d, FT_HANDLE h) { return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, 5); },
       FT_INVALID_PARAMETER},
      {"6 data bits",
       [](D& d, FT_HANDLE h) { return d.SetDataCharacteristics(h, 6, FT_STOP_BITS_1, 0); },
       FT_INVALID_PARAMETER},
      {"stop-bits code 1",
       [](D& d, FT_HANDLE h) { return d.SetDataCharacteristics(h, FT_BITS_8, 1, 0); },
       FT_INVALID_PARAMETER},
      // Baud rate.
      {"9600", [](D& d, FT_HANDLE h) { return d.SetBaudRate(h, 9600); }, FT_OK},
      {"0 baud", [](D& d, FT_HANDLE h) { return d.SetBaudRate(h, 0); }, FT_INVALID_PARAMETER},
      {"beyond the fastest bridge",
       [](D& d, FT_HANDLE h) { return d.SetBaudRate(h, FT_BAUD_MAX + 1); }, FT_INVALID_PARAMETER},
      // Purge.
      {"receive queue", [](D& d, FT_HANDLE h) { return d.Purge(h, FT_PURGE_RX); }, FT_OK},
      {"both queues", [](D& d, FT_HANDLE h) { return d.Purge(h, FT_PURGE_RX | FT_PURGE_TX); },
       FT_OK},
      {"mask 0", [](D& d, FT_HANDLE h) { return d.Purge(h, 0); }, FT_INVALID_PARAMETER},
      {"mask 4", [](D& d, FT_HANDLE h) { return d.Purge(h, 4); }, FT_INVALID_PARAMETER},
      // Time-outs, queue, transfers.
      {"time-outs", [](D& d, FT_HANDLE h) { return d.SetTimeouts(h, 200, 200); }, FT_OK},
      {"queue status into nothing", [](D& d, FT_HANDLE h) { return d.GetQueueStatus(h, nullptr); },
       FT_INVALID_PARAMETER},
      {"a write from nothing", [](D& d, FT_HANDLE h) { return d.Write(h, nullptr, 5, &count); },
       FT_INVALID_PARAMETER},
      {"a write without its count",
       [](D& d, FT_HANDLE h) { return d.Write(h, buffer, 5, nullptr); }, FT_INVALID_PARAMETER},
      {"a write of nothing", [](D& d, FT_HANDLE h) { return d.Write(h, buffer, 0, &count); },
       FT_OK},
      {"a write beyond the largest transfer",
       [](D& d, FT_HANDLE h) { return d.Write(h, buffer, FT_TRANSFER_MAX + 1u, &count); },
       FT_INVALID_PARAMETER},
      {"a read into nothing", [](D& d, FT_HANDLE h) { return d.Read(h, nullptr, 5, &count); },
       FT_INVALID_PARAMETER},
      {"a read without its count", [](D& d, FT_HANDLE h) { return d.Read(h, buffer, 5, nullptr); },
       FT_INVALID_PARAMETER},
      {"a read beyond the largest transfer",
       [](D& d, FT_HANDLE h) { return d.Read(h, buffer, FT_TRANSFER_MAX + 1u, &count); },
       FT_INVALID_PARAMETER},
  };
}

// Parameterised by drivertest::Rigs(), so each test below runs once against each driver library.
class DriverContractTest : public ::testing::TestWithParam<drivertest::RigMaker> {
 protected:
  void SetUp() override {
    // Every test starts with one present bridge already opened by serial number into `handle`,
    // which the cases use as the device they act on.
    rig = GetParam().make(drivertest::Device::kPresent);
    ASSERT_EQ(Driver().OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ASSERT_NE(handle, nullptr);
    // Called last in SetUp, after the open has succeeded.
    rig->Forget();
  }
  d2xx::Driver& Driver() { return rig->Driver(); }
  uint32_t Count() {
    // Starting at 99 means a driver that returns FT_OK without writing the count shows up as 99
    // rather than as a plausible 0 or 1.
    uint32_t n = 99;
    EXPECT_EQ(Driver().ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return n;
  }

  std::unique_ptr<Rig> rig;
  FT_HANDLE handle = nullptr;
};

// The rig's name becomes the suffix of each generated test name, so it must be usable as a gtest
// name.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverContractTest, ::testing::ValuesIn(drivertest::Rigs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DriverContractTest, AnswersEveryCaseAsTheContractSays) {
  for (const Case& c : Cases()) EXPECT_EQ(c.call(Driver(), handle), c.expected) << c.what;
}

// Only the cases expected to fail with FT_INVALID_PARAMETER are run; Touched must stay false, so a
// bad argument has to be caught before any traffic reaches the device.
TEST_P(DriverContractTest, ArgumentsRefusedNeverReachTheDevice) {
  for (const Case& c : Cases()) {
    if (c.expected == FT_INVALID_PARAMETER) c.call(Driver(), handle);
  }
  EXPECT_FALSE(rig->Touched());
}

TEST_P(DriverContractTest, EveryCallChecksItsHandle) {
  // A stack address that no driver handed out.
  int local = 0;
  // A handle from the other driver library, which must be refused here too.
  const FT_HANDLE foreign = rig->ForeignHandle();
  ASSERT_NE(foreign, nullptr);
  for (const auto& [name, call] : HandleCalls()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(Driver(), nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(call(Driver(), &local), FT_INVALID_HANDLE);
    EXPECT_EQ(call(Driver(), foreign), FT_INVALID_HANDLE) << "a handle of another driver";
  }
  EXPECT_FALSE(rig->Touched()) << "a bad handle reached the device";
  // The same calls on the open handle succeed, so in the loop above the handle alone caused each
  // FT_INVALID_HANDLE.
  for (const auto& [name, call] : HandleCalls()) EXPECT_EQ(call(Driver(), handle), FT_OK) << name;
}

// A failed read or write stores a count of 0, whatever made it fail.
TEST_P(DriverContractTest, AFailedTransferStoresACountOfZero) {
  // Static so that the captureless lambdas can use it; 16 bytes hold the 9-byte reads and the
  // 5-byte frame written.
  static char buffer[16] = "*X01\r";
  int stranger = 0;
  using D = d2xx::Driver;
  const struct {
    const char* what;
    // The null-handle cases ignore the handle passed in and pass nullptr themselves, because in
    // this table null selects the open handle.
    FT_HANDLE handle;  // null: the open one
    std::function<FT_STATUS(D&, FT_HANDLE, uint32_t*)> call;
  } cases[] = {
      {"a read on a null handle", nullptr,
       [](D& d, FT_HANDLE, uint32_t* n) { return d.Read(nullptr, buffer, 9, n); }},
      {"a write on a null handle", nullptr,
       [](D& d, FT_HANDLE, uint32_t* n) { return d.Write(nullptr, buffer, 5, n); }},
      {"a read on a handle of nobody's", &stranger,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Read(h, buffer, 9, n); }},
      {"a write on a handle of nobody's", &stranger,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Write(h, buffer, 5, n); }},
      {"a read into nothing", nullptr,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Read(h, nullptr, 9, n); }},
      {"a write from nothing", nullptr,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Write(h, nullptr, 5, n); }},
      {"a read beyond the largest transfer", nullptr,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Read(h, buffer, FT_TRANSFER_MAX + 1u, n); }},
      {"a write beyond the largest transfer", nullptr,
       [](D& d, FT_HANDLE h, uint32_t* n) { return d.Write(h, buffer, FT_TRANSFER_MAX + 1u, n); }},
  };
  for (const auto& c : cases) {
    // Starts at 99 so that a failed call which leaves the count untouched also fails the check
    // below.
    uint32_t count = 99;
    EXPECT_NE(c.call(Driver(), c.handle ? c.handle : handle, &count), FT_OK) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }

  // The bridge pulled out: the call that finds it gone, and every one after.
  ASSERT_EQ(Driver().SetTimeouts(handle, 200, 200), FT_OK);
  // The SetTimeouts above shows the handle working before the bridge goes.
  rig->Unplug();
  // The read and write pair runs twice: the first pass holds the call that discovers the loss, and
  // the second checks that calls after it fail alike.
  for (const char* when : {"noticing the loss", "after the loss"}) {
    for (bool read : {true, false}) {
      uint32_t count = 99;
      const FT_STATUS st = read ? Driver().Read(handle, buffer, 9, &count)
                                : Driver().Write(handle, buffer, 5, &count);
      EXPECT_EQ(st, FT_IO_ERROR) << (read ? "a read " : "a write ") << when;
      EXPECT_EQ(count, 0u) << (read ? "a read " : "a write ") << when;
    }
  }
}

TEST_P(DriverContractTest, AnUnpluggedBridgeFailsEveryCallAndANewOpenTakesItOnceBack) {
  // After the unplug, the open handle gets FT_IO_ERROR while a null handle still gets
  // FT_INVALID_HANDLE, so the handle check comes before any look at the device.
  rig->Unplug();
  for (const auto& [name, call] : HandleCalls()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(Driver(), handle), FT_IO_ERROR);
    EXPECT_EQ(call(Driver(), nullptr), FT_INVALID_HANDLE);
  }
  EXPECT_EQ(Count(), 0u);
  FT_HANDLE again = nullptr;
  EXPECT_EQ(Driver().OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_FOUND);
  // `again` was null before the call; it must still be null, so a failed open writes no handle.
  EXPECT_EQ(again, nullptr);

  rig->Replug();
  EXPECT_EQ(Count(), 1u);
  ASSERT_EQ(Driver().OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
  // A fresh open gives a new handle; after a full look interval the old handle stays lost, so a
  // bridge opened anew is never given back to the handle that lost it.
  EXPECT_NE(again, handle);
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
  for (const auto& [name, call] : HandleCalls()) {
    EXPECT_EQ(call(Driver(), handle), FT_IO_ERROR) << name << ": the old handle stays lost";
  }
  uint32_t queued = 99;
  EXPECT_EQ(Driver().GetQueueStatus(again, &queued), FT_OK);
  // Starts at 99 so the check shows the new handle's queue was really read as empty.
  EXPECT_EQ(queued, 0u);
}

TEST_P(DriverContractTest, ALostHandleLooksAgainAtMostOnceASecondAndKeepsItsSettings) {
  ASSERT_EQ(Driver().SetBaudRate(handle, 19200), FT_OK);
  uint32_t queued = 0;
  rig->Unplug();
  // This failed call is where the loss is found; the look interval counts from here.
  EXPECT_EQ(Driver().GetQueueStatus(handle, &queued), FT_IO_ERROR);
  rig->Replug();
  // One tick short of kLookIntervalMs the handle does not look again, even though the bridge is
  // back.
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs - 1);
  EXPECT_EQ(Driver().GetQueueStatus(handle, &queued), FT_IO_ERROR) << "a look within a second";
  rig->AdvanceMs(1);
  // At the full interval the look finds the bridge, and the 19200 set before the loss is on the
  // device again.
  EXPECT_EQ(Driver().GetQueueStatus(handle, &queued), FT_OK);
  EXPECT_EQ(rig->DeviceBaudRate(), 19200u);
}

// Two bridges of one serial number in two ports: the port tells them apart,
// in the listing, the open and the taking back after an unplug.
class DriverPortTest : public ::testing::TestWithParam<drivertest::TwinRigMaker> {
 protected:
  // A TwinRig has two bridges with the same serial number in the two ports of drivertest::kPorts.
  void SetUp() override { rig = GetParam().make(); }
  d2xx::Driver& Driver() { return rig->Driver(); }
  FT_HANDLE OpenByPort(const char* port) {
    FT_HANDLE h = nullptr;
    // OpenEx takes a non-const pointer, hence the cast; the test fails here if the open does not
    // succeed.
    EXPECT_EQ(Driver().OpenEx(const_cast<char*>(port), FT_OPEN_BY_PORT_PATH, &h), FT_OK) << port;
    return h;
  }
  FT_STATUS Send(FT_HANDLE h, std::string frame) {
    uint32_t written = 0;
    // The count written is not checked; only the status matters to the callers.
    return Driver().Write(h, frame.data(), static_cast<uint32_t>(frame.size()), &written);
  }
  // Lists entry `index` in the form chosen by `form`, with the index passed as the pointer value.
  std::string Listed(uintptr_t index, uint32_t form) {
    char text[FT_DESCRIPTION_MAX] = {};
    EXPECT_EQ(Driver().ListDevices(reinterpret_cast<void*>(index), text, FT_LIST_BY_INDEX | form),
              FT_OK);
    return text;
  }
  std::unique_ptr<drivertest::TwinRig> rig;
};

INSTANTIATE_TEST_SUITE_P(Drivers, DriverPortTest, ::testing::ValuesIn(drivertest::TwinRigs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DriverPortTest, ListsEachBridgeWithItsPortAndNode) {
  using drivertest::kPorts;
  uint32_t count = 0;
  ASSERT_EQ(Driver().ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_EQ(count, 2u);
  // Both entries share the serial number; only the port and the node, /dev/ttyUSB0 or
  // /dev/ttyUSB1, set them apart.
  for (uintptr_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Listed(i, FT_OPEN_BY_SERIAL_NUMBER), kSerial);
    EXPECT_EQ(Listed(i, FT_OPEN_BY_PORT_PATH), kPorts[i]);
    FT_DEVICE_NODE node{};
    ASSERT_EQ(Driver().ListDevices(const_cast<char*>(kPorts[i]), &node, FT_LIST_NODE_BY_PORT_PATH),
              FT_OK);
    EXPECT_EQ(std::string(node.node), "/dev/ttyUSB" + std::to_string(i));
  }
}

TEST_P(DriverPortTest, AnOpenByPortReachesThatBridgeAloneAndByBothOnlyWhereBothMatch) {
  using drivertest::kPorts;
  const FT_HANDLE second = OpenByPort(kPorts[1]);
  ASSERT_EQ(Send(second, "*X01\r"), FT_OK);
  // The frame reaches the bridge in kPorts[1] and nothing reaches its twin.
  EXPECT_EQ(rig->WrittenTo(1), "*X01\r");
  EXPECT_EQ(rig->WrittenTo(0), "") << "the bridge of the same serial number in the other port";

  // By serial number the first listed, as ever; by both the one in that port.
  FT_HANDLE first = nullptr;
  FT_PORT_AND_SERIAL both{kPorts[0], kSerial};
  // The port decides which of the twins is opened here.
  ASSERT_EQ(Driver().OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &first), FT_OK);
  ASSERT_EQ(Send(first, "*X02\r"), FT_OK);
  EXPECT_EQ(rig->WrittenTo(0), "*X02\r");
  EXPECT_EQ(rig->WrittenTo(1), "*X01\r");
  FT_HANDLE third = nullptr;
  // Both bridges are now open, so an open by serial number alone is refused as in use.
  EXPECT_EQ(Driver().OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &third), FT_DEVICE_IN_USE);
}

TEST_P(DriverPortTest, AHandleOpenedByPortTakesBackOnlyABridgeInThatPort) {
  using drivertest::kPorts;
  const FT_HANDLE byPort = OpenByPort(kPorts[0]);
  FT_HANDLE bySerial = nullptr;
  // The first listed bridge is open: by serial number the open is refused,
  // so the second one is opened by port and serial number, then moved.
  FT_PORT_AND_SERIAL both{kPorts[1], kSerial};
  // Named for its serial number, this handle was opened by port and serial number together.
  ASSERT_EQ(Driver().OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &bySerial), FT_OK);

  // The first bridge moved to a port nobody named: its handle never speaks
  // to it there.
  rig->Unplug(0);
  EXPECT_EQ(Send(byPort, "*X01\r"), FT_IO_ERROR);
  rig->ReplugInto(0, "1-1.9");
  // Three full look intervals pass with the bridge in port 1-1.9, and the handle still refuses,
  // writing nothing there.
  for (int look = 0; look < 3; ++look) {
    rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
    EXPECT_EQ(Send(byPort, "*X01\r"), FT_IO_ERROR) << "look " << look;
  }
  EXPECT_EQ(rig->WrittenTo(0), "");
  // Back in its own port, it is taken back.
  rig->Unplug(0);
  rig->ReplugInto(0, kPorts[0]);
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
  EXPECT_EQ(Send(byPort, "*X03\r"), FT_OK);
  EXPECT_EQ(rig->WrittenTo(0), "*X03\r");

  // The second bridge, opened by port and serial number, the same way.
  rig->Unplug(1);
  // A handle opened by port and serial number follows the same rule as one opened by port alone.
  rig->ReplugInto(1, "1-1.8");
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
  EXPECT_EQ(Send(bySerial, "*X04\r"), FT_IO_ERROR);
  rig->Unplug(1);
  rig->ReplugInto(1, kPorts[1]);
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
  EXPECT_EQ(Send(bySerial, "*X05\r"), FT_OK);
  EXPECT_EQ(rig->WrittenTo(1), "*X05\r");
}

// Today's rule, kept: any bridge with the serial number, wherever it is (the
// other bridge of that serial number is out, so that which one comes back
// is not left to the listing's order).
TEST_P(DriverPortTest, AHandleOpenedBySerialNumberTakesItsBridgeBackInAnyPort) {
  // Bridge 1 is unplugged first, so only bridge 0 carries the serial number and it is clear which
  // bridge comes back.
  rig->Unplug(1);
  FT_HANDLE h = nullptr;
  ASSERT_EQ(Driver().OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  rig->Unplug(0);
  EXPECT_EQ(Send(h, "*X01\r"), FT_IO_ERROR);
  // A handle opened by serial number alone takes the bridge back in any port after one look
  // interval.
  rig->ReplugInto(0, "1-1.9");
  rig->AdvanceMs(d2xx::contract::kLookIntervalMs);
  EXPECT_EQ(Send(h, "*X06\r"), FT_OK);
  EXPECT_EQ(rig->WrittenTo(0), "*X06\r");
}

TEST_P(DriverPortTest, AFailedOpenByPortNamesThePort) {
  // OpenFailureLine takes a serial-number and port pair; a null serial number leaves it out of the
  // message.
  char port[] = "1-1.4";
  FT_HANDLE h = nullptr;
  ASSERT_EQ(Driver().OpenEx(port, FT_OPEN_BY_PORT_PATH, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(d2xx::OpenFailureLine(Driver(), {nullptr, port}, FT_DEVICE_NOT_FOUND),
            "libd2xx: cannot open bridge in USB port 1-1.4: no bridge is plugged into that port");
  EXPECT_EQ(d2xx::OpenFailureLine(Driver(), {kSerial, port}, FT_DEVICE_NOT_FOUND),
            "libd2xx: cannot open bridge S9040401 in USB port 1-1.4: no bridge with that serial "
            "number is in that port");
  OpenByPort(drivertest::kPorts[1]);
  // For a bridge in use, the line names the node found by the listing, /dev/ttyUSB1 for kPorts[1].
  EXPECT_EQ(d2xx::OpenFailureLine(Driver(), {nullptr, drivertest::kPorts[1]}, FT_DEVICE_IN_USE),
            "libd2xx: cannot open bridge in USB port 1-1.3 at /dev/ttyUSB1: in use by another "
            "program");
}

// An open by serial number that fails says why: the status, the node and
// its group from the listing, and the line the library writes.
class DriverOpenTest : public ::testing::TestWithParam<drivertest::RigMaker> {};

INSTANTIATE_TEST_SUITE_P(Drivers, DriverOpenTest, ::testing::ValuesIn(drivertest::Rigs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case builds a fresh rig; a denied or busy bridge is still counted by the listing, and only
// the open fails.
TEST_P(DriverOpenTest, AFailedOpenSaysWhyAndTheListingNamesTheNodeAndItsGroup) {
  using drivertest::Device;
  const struct {
    Device device;
    FT_STATUS status;
    bool named;  // the listing knows its node
    const char* line;
  } cases[] = {
      {Device::kPresent, FT_OK, true, ""},
      {Device::kAbsent, FT_DEVICE_NOT_FOUND, false,
       "libd2xx: cannot open bridge S9040401: no bridge with that serial number is plugged in"},
      {Device::kDenied, FT_DEVICE_ACCESS_DENIED, true,
       "libd2xx: cannot open bridge S9040401 at /dev/ttyUSB0: permission denied (the port is for "
       "group dialout: add yourself to dialout and log in again)"},
      {Device::kBusy, FT_DEVICE_IN_USE, true,
       "libd2xx: cannot open bridge S9040401 at /dev/ttyUSB0: in use by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::unique_ptr<Rig> rig = GetParam().make(c.device);
    d2xx::Driver& driver = rig->Driver();
    uint32_t count = 99;
    ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, c.device == Device::kAbsent ? 0u : 1u) << "found, whatever the open says";

    // A marker value; after the open, still holding it shows that a failed open left the handle
    // untouched.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    ASSERT_EQ(driver.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h), c.status);
    EXPECT_EQ(h == reinterpret_cast<FT_HANDLE>(0x1234), c.status != FT_OK);
    // For FT_OK the expected line is empty.
    EXPECT_EQ(d2xx::OpenFailureLine(driver, kSerial, c.status), c.line);

    FT_DEVICE_NODE node;
    // Filling the node with '#' shows whether the listing wrote to it.
    std::memset(&node, '#', sizeof node);
    const FT_STATUS listed = driver.ListDevices(kSerial, &node, FT_LIST_NODE_BY_SERIAL);
    if (c.named) {
      EXPECT_EQ(listed, FT_OK);
      EXPECT_STREQ(node.node, "/dev/ttyUSB0");
      EXPECT_STREQ(node.group, "dialout");
    } else {
      EXPECT_EQ(listed, FT_DEVICE_NOT_FOUND);
      EXPECT_EQ(node.node[0], '#') << "written on success only";
    }
  }
}

// Control characters, the backslash and bytes above 0x7F each become \x followed by two hex
// digits, keeping the message on one line; a status without a reason of its own is shown by its
// number.
TEST(OpenFailureLineTest, ShowsASerialNumberOfAnyBytesOnOneLine) {
  const std::unique_ptr<Rig> rig = drivertest::Rigs()[0].make(drivertest::Device::kAbsent);
  EXPECT_EQ(d2xx::OpenFailureLine(rig->Driver(), "S9\r\n\x01\\\xC3\xA9", FT_DEVICE_NOT_FOUND),
            "libd2xx: cannot open bridge S9\\x0D\\x0A\\x01\\x5C\\xC3\\xA9: no bridge with that "
            "serial number is plugged in");
  EXPECT_EQ(d2xx::OpenFailureLine(rig->Driver(), "S9040401", FT_OTHER_ERROR),
            "libd2xx: cannot open bridge S9040401: status 18");
}

// Guarded passes a returned status through and turns any thrown exception, including one that is
// not a std::exception, into FT_OTHER_ERROR.
TEST(DriverBoundaryTest, NoExceptionLeavesALibrary) {
  EXPECT_EQ(d2xx::Guarded([] { return FT_STATUS{FT_IO_ERROR}; }), FT_STATUS{FT_IO_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw std::bad_alloc(); }),
            FT_STATUS{FT_OTHER_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw std::runtime_error("inside"); }),
            FT_STATUS{FT_OTHER_ERROR});
  EXPECT_EQ(d2xx::Guarded([]() -> FT_STATUS { throw 42; }), FT_STATUS{FT_OTHER_ERROR});
}

}  // namespace
