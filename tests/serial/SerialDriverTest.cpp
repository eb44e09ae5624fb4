/*
 * Checks SerialDriver, which serves the FT_ calls (listing, opening, settings, reads, writes,
 * purge, queue status) over a FakeSerialApi, by scripting the fake's ports and failures, calling
 * the driver, then reading back what the fake recorded: calls, time-outs, settings, bytes written
 * and counts of open ports, port copies and unfreed lists. The fixture binds one driver to one
 * fake, and tests that need fresh or several pairs build their own. Ports must be placed in the
 * fake before a device is opened, and OpenModule clears the call log so later checks see only the
 * calls under test. The fake's nowMs is the driver's clock, which the reconnection tests move by
 * hand.
 */
#include "d2xx/serial/SerialDriver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/drivers/HandleCalls.h"
#include "tests/serial/FakeSerialApi.h"

namespace d2xx::serial {
namespace {

using testing::Failure;
using testing::FakePort;
using testing::FakeSerialApi;

// The module's serial number; the mismatch test tries strings one character shorter, one longer,
// lower-cased, empty, and a prefix that a port of another vendor does carry.
constexpr char kSerial[] = "S9040401";
// With FT_LIST_BY_INDEX the first ListDevices argument carries the index itself, and the
// description flag asks for the product string in the second.
constexpr uint32_t kDescribe = FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG;

// Keeps the fake's defaults for transport, vendor and product IDs, group and USB path, setting
// only the node name, serial and product; the product defaults to a non-empty string, and a
// nullopt serial or product makes the fake return a null pointer for it.
FakePort Ftdi(std::string name, std::optional<std::string> serial,
              std::optional<std::string> product = "USB <-> Serial") {
  FakePort p;
  p.name = std::move(name);
  p.serial = std::move(serial);
  p.product = std::move(product);
  return p;
}

// The index travels in the pointer argument itself, so the number is cast rather than pointed to;
// this is what lets the range test pass UINTPTR_MAX.
void* Index(uintptr_t i) {
  return reinterpret_cast<void*>(i);
}

// api is declared before driver, so it is built first and destroyed last: the driver goes on
// calling it after construction and closes its ports when destroyed, which needs the fake still
// alive.
class SerialDriverTest : public ::testing::Test {
 protected:
  // OpenEx's argument is non-const, hence the cast of the literal serial.
  FT_STATUS Open(const char* serial, FT_HANDLE* handle) {
    return driver.OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, handle);
  }
  // The module on its own bridge, opened.
  FT_HANDLE OpenModule() {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return from the function and so
    // only work in functions returning void; clearing calls afterwards hides the open's own calls
    // from later checks.
    api.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
    FT_HANDLE h = nullptr;
    EXPECT_EQ(Open(kSerial, &h), FT_OK);
    EXPECT_NE(h, nullptr);
    api.calls.clear();
    return h;
  }
  std::string Describe(uintptr_t index, FT_STATUS expected = FT_OK) {
    char buf[FT_DESCRIPTION_MAX];
    // Filling with '#' makes untouched bytes visible; strnlen stops at FT_DESCRIPTION_MAX, so a
    // buffer the driver never wrote comes back as FT_DESCRIPTION_MAX '#' characters instead of
    // reading past the array.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(driver.ListDevices(Index(index), buf, kDescribe), expected);
    return std::string(buf, strnlen(buf, sizeof buf));
  }

  FakeSerialApi api;
  SerialDriver driver{api};
};

// --- Listing ---------------------------------------------------------------

TEST_F(SerialDriverTest, ListsOnlyFtdiUsbPortsSortedByName) {
  // Of the six ports only the three USB ones with the fake's default vendor ID count; they are
  // placed out of order and must come back indexed by name, so ttyUSB0 ("first") is index 0. The
  // native, Bluetooth and other-vendor ports are skipped even though otherVendor carries kSerial.
  FakePort native;
  native.name = "/dev/ttyS0";
  native.transport = SP_TRANSPORT_NATIVE;
  FakePort bluetooth = Ftdi("/dev/rfcomm0", "B1", "Bluetooth");
  bluetooth.transport = SP_TRANSPORT_BLUETOOTH;
  FakePort otherVendor = Ftdi("/dev/ttyACM0", kSerial, "Arduino");
  otherVendor.vid = 0x2341;
  api.ports = {Ftdi("/dev/ttyUSB2", "C", "third"),
               native,
               Ftdi("/dev/ttyUSB0", "A", "first"),
               bluetooth,
               otherVendor,
               Ftdi("/dev/ttyUSB1", "B", "second")};

  // Starting at 99 shows whether the count was actually written.
  uint32_t count = 99;
  ASSERT_EQ(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Describe(0), "first");
  EXPECT_EQ(Describe(1), "second");
  EXPECT_EQ(Describe(2), "third");
  // liveLists rises on each ListPorts and falls on each FreePortList, so zero after four listings
  // means every list was freed.
  EXPECT_EQ(api.liveLists, 0);
}

TEST_F(SerialDriverTest, DescriptionIsProductStringCutToFitTheBuffer) {
  // max is FT_DESCRIPTION_MAX - 1 bytes, the most that fits with its terminator. In splitChar only
  // one byte of room is left for the two-byte character, so the expected text drops both its bytes
  // and ends one byte short of max rather than keeping half of it.
  const std::string max(FT_DESCRIPTION_MAX - 1, 'd');
  // "é" is two bytes in UTF-8; here its first byte would be the 63rd.
  const std::string splitChar = std::string(FT_DESCRIPTION_MAX - 2, 'e') + "\xC3\xA9xyz";
  // A missing product string and an empty one both give an empty description.
  struct Case {
    std::optional<std::string> product;
    std::string expected;
  } cases[] = {
      {"FT232R USB UART", "FT232R USB UART"},
      {std::nullopt, ""},
      {"", ""},
      {max, max},
      {max + "overflow", max},
      {splitChar, splitChar.substr(0, FT_DESCRIPTION_MAX - 2)},
  };
  for (const auto& c : cases) {
    api.ports = {Ftdi("/dev/ttyUSB0", kSerial, c.product)};
    // Sixteen spare '#' bytes past FT_DESCRIPTION_MAX catch any write beyond that many bytes;
    // std::string(buf) relies on the driver terminating the text inside the buffer.
    char buf[FT_DESCRIPTION_MAX + 16];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(driver.ListDevices(Index(0), buf, kDescribe), FT_OK);
    EXPECT_EQ(std::string(buf), c.expected);
    EXPECT_EQ(std::string(buf + FT_DESCRIPTION_MAX, 16), std::string(16, '#'))
        << "wrote past " << FT_DESCRIPTION_MAX << " bytes";
  }
}

TEST_F(SerialDriverTest, IndexOutOfRangeIsDeviceNotFoundAndLeavesBufferAlone) {
  api.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
  // One past the only port, 0x80000000 (negative if read as a signed 32-bit value) and UINTPTR_MAX
  // must all fail without touching the buffer.
  for (uintptr_t index : {uintptr_t{1}, uintptr_t{0x80000000u}, UINTPTR_MAX}) {
    EXPECT_EQ(Describe(index, FT_DEVICE_NOT_FOUND), std::string(FT_DESCRIPTION_MAX, '#'));
  }
  api.ports.clear();
  // With no ports at all, index 0 is out of range too.
  Describe(0, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(api.liveLists, 0);
}

TEST_F(SerialDriverTest, ListingFailureIsAnErrorAndLeavesCountAlone) {
  api.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
  // When listing fails the count keeps its 42, and a by-index description reports FT_OTHER_ERROR
  // rather than FT_DEVICE_NOT_FOUND, with the buffer untouched.
  api.listFails = true;
  uint32_t count = 42;
  EXPECT_NE(driver.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(Describe(0, FT_OTHER_ERROR), std::string(FT_DESCRIPTION_MAX, '#'));
}

// --- Open ------------------------------------------------------------------

TEST_F(SerialDriverTest, OpensThePortWithThatSerialNumberExclusively) {
  // Only the second port matches; opened holding just ttyUSB1 shows the serial is matched from the
  // listing without opening the other port.
  api.ports = {Ftdi("/dev/ttyUSB0", "OTHER"), Ftdi("/dev/ttyUSB1", kSerial)};
  FT_HANDLE h = nullptr;
  ASSERT_EQ(Open(kSerial, &h), FT_OK);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(api.opened, std::vector<std::string>{"/dev/ttyUSB1"});
  EXPECT_EQ(api.open.size(), 1u);
  EXPECT_EQ(api.liveLists, 0);
  // The listed port goes with its list; the driver keeps a copy.
  EXPECT_EQ(api.copies.size(), 1u);
  // A fresh handle reports zero waiting bytes, as the fake has no arrivals yet.
  uint32_t rx = 99;
  EXPECT_EQ(driver.GetQueueStatus(h, &rx), FT_OK);
  EXPECT_EQ(rx, 0u);
}

TEST_F(SerialDriverTest, SerialNumberMustMatchExactly) {
  // The nullopt serial on ttyUSB1 must not match the empty string, and "S90404" is carried only by
  // a port of another vendor, so neither is found.
  FakePort notFtdi = Ftdi("/dev/ttyACM0", "S90404");
  notFtdi.vid = 0x1234;
  api.ports = {Ftdi("/dev/ttyUSB0", kSerial), Ftdi("/dev/ttyUSB1", std::nullopt), notFtdi};
  for (const char* serial : {"S904040", "S90404011", "s9040401", "", "S90404"}) {
    // The sentinel shows that a failed open leaves the handle as it was.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    EXPECT_EQ(Open(serial, &h), FT_DEVICE_NOT_FOUND) << serial;
    EXPECT_EQ(h, reinterpret_cast<FT_HANDLE>(0x1234)) << serial;
  }
  EXPECT_TRUE(api.opened.empty());
  EXPECT_EQ(api.liveLists, 0);
  // No port copy survives a failed search.
  EXPECT_TRUE(api.copies.empty());

  // A device whose serial string is empty is found by the empty string.
  api.ports = {Ftdi("/dev/ttyUSB3", "")};
  FT_HANDLE h = nullptr;
  EXPECT_EQ(Open("", &h), FT_OK);
}

TEST_F(SerialDriverTest, FailedOpenLeavesNothingOpen) {
  // Each case gets its own fake and driver so no scripted failure carries over. The errno decides
  // the status only with SP_ERR_FAIL: EACCES and EPERM give access denied, EBUSY in use, anything
  // else not opened, while SP_ERR_ARG is not opened even with EACCES. A lock error of EBUSY is in
  // use, any other not opened.
  struct Case {
    const char* what;
    std::function<void(FakeSerialApi&)> script;
    FT_STATUS expected;
  } cases[] = {
      {"listing fails", [](FakeSerialApi& a) { a.listFails = true; }, FT_OTHER_ERROR},
      {"the node is another group's",
       [](FakeSerialApi& a) {
         a.openFailure = Failure{SP_ERR_FAIL, EACCES};
       },
       FT_DEVICE_ACCESS_DENIED},
      {"the node is not to be opened",
       [](FakeSerialApi& a) {
         a.openFailure = Failure{SP_ERR_FAIL, EPERM};
       },
       FT_DEVICE_ACCESS_DENIED},
      {"another program took it exclusively",
       [](FakeSerialApi& a) {
         a.openFailure = Failure{SP_ERR_FAIL, EBUSY};
       },
       FT_DEVICE_IN_USE},
      {"open fails otherwise",
       [](FakeSerialApi& a) {
         a.openFailure = Failure{SP_ERR_FAIL, EIO};
       },
       FT_DEVICE_NOT_OPENED},
      {"libserialport refuses the port",
       [](FakeSerialApi& a) {
         // Same errno as the first access case; only the result code differs.
         a.openFailure = Failure{SP_ERR_ARG, EACCES};
       },
       FT_DEVICE_NOT_OPENED},
      {"another process holds its lock (root too)",
       [](FakeSerialApi& a) { a.exclusiveError = EBUSY; }, FT_DEVICE_IN_USE},
      {"the lock fails otherwise", [](FakeSerialApi& a) { a.exclusiveError = EINVAL; },
       FT_DEVICE_NOT_OPENED},
      {"descriptor beyond select()", [](FakeSerialApi& a) { a.fd = FD_SETSIZE; },
       FT_DEVICE_NOT_OPENED},
  };
  // fd_set holds only descriptors below FD_SETSIZE, so a descriptor equal to it is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialApi fake;
    fake.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
    c.script(fake);
    SerialDriver d(fake);
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    EXPECT_EQ(d.OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &h), c.expected);
    EXPECT_EQ(h, reinterpret_cast<FT_HANDLE>(0x1234));
    // The lock and descriptor checks come after a successful Open, so an empty open set here shows
    // the driver closes the port and frees its copy itself.
    EXPECT_TRUE(fake.open.empty());
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_EQ(fake.liveLists, 0);
  }
}

TEST_F(SerialDriverTest, TheNodeOfABridgeIsItsPortAndItsGroupTheNodesOwner) {
  // FT_LIST_NODE_BY_SERIAL reports the matching port's node name and the group NodeGroup gives; a
  // failed listing gives FT_OTHER_ERROR.
  FakePort second = Ftdi("/dev/ttyUSB1", kSerial);
  second.group = "uucp";
  api.ports = {Ftdi("/dev/ttyUSB0", "OTHER"), second};
  FT_DEVICE_NODE node{};
  ASSERT_EQ(driver.ListDevices(const_cast<char*>(kSerial), &node, FT_LIST_NODE_BY_SERIAL), FT_OK);
  EXPECT_STREQ(node.node, "/dev/ttyUSB1");
  EXPECT_STREQ(node.group, "uucp");
  EXPECT_TRUE(api.opened.empty()) << "naming the node opens nothing";
  EXPECT_EQ(api.liveLists, 0);

  // A node it cannot look at has no group to name.
  api.ports[1].group.clear();
  ASSERT_EQ(driver.ListDevices(const_cast<char*>(kSerial), &node, FT_LIST_NODE_BY_SERIAL), FT_OK);
  EXPECT_STREQ(node.group, "");
  api.listFails = true;
  EXPECT_EQ(driver.ListDevices(const_cast<char*>(kSerial), &node, FT_LIST_NODE_BY_SERIAL),
            FT_OTHER_ERROR);
}

TEST_F(SerialDriverTest, SecondOpenOfAnOpenDeviceFailsAndFirstKeepsWorking) {
  // The second open is refused before Open or CopyPort is reached again: opened and copies stay at
  // one, and the first handle still purges.
  FT_HANDLE first = OpenModule();
  FT_HANDLE second = reinterpret_cast<FT_HANDLE>(0x1234);
  EXPECT_EQ(Open(kSerial, &second), FT_DEVICE_IN_USE);
  EXPECT_EQ(second, reinterpret_cast<FT_HANDLE>(0x1234));
  EXPECT_EQ(api.opened.size(), 1u);
  EXPECT_EQ(api.copies.size(), 1u);
  EXPECT_EQ(driver.Purge(first, FT_PURGE_RX), FT_OK);
}

TEST_F(SerialDriverTest, DestroyingTheDriverClosesItsPorts) {
  {
    // This driver shares the fixture's fake; leaving the block destroys it, which must close the
    // port and free its copy.
    SerialDriver d(api);
    api.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
    FT_HANDLE h = nullptr;
    ASSERT_EQ(d.OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    EXPECT_EQ(api.open.size(), 1u);
  }
  EXPECT_TRUE(api.open.empty());
  EXPECT_TRUE(api.copies.empty());
}

// --- Settings --------------------------------------------------------------

TEST_F(SerialDriverTest, FlowControlCodesMapOntoLibserialport) {
  // Codes 0x0000, 0x0100, 0x0200 and 0x0400 select none, RTS/CTS, DTR/DSR and XON/XOFF; with
  // 0x0400 only XON 0x11 and XOFF 0x13 pass, and 0x0300 sets two code bits at once.
  FT_HANDLE h = OpenModule();
  const struct {
    uint16_t code;
    sp_flowcontrol mode;
  } good[] = {{0x0000, SP_FLOWCONTROL_NONE},
              {0x0100, SP_FLOWCONTROL_RTSCTS},
              {0x0200, SP_FLOWCONTROL_DTRDSR},
              {0x0400, SP_FLOWCONTROL_XONXOFF}};
  for (const auto& c : good) {
    EXPECT_EQ(driver.SetFlowControl(h, c.code, 0x11, 0x13), FT_OK) << c.code;
    EXPECT_EQ(api.flowcontrol, c.mode) << c.code;
  }
  api.calls.clear();
  // Unknown codes, two at once, and XON/XOFF characters libserialport
  // cannot set.
  EXPECT_EQ(driver.SetFlowControl(h, 0x0300, 0x11, 0x13), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.SetFlowControl(h, 0x0001, 0x11, 0x13), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.SetFlowControl(h, 0x0400, 0x01, 0x13), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.SetFlowControl(h, 0x0400, 0x11, 0x03), FT_INVALID_PARAMETER);
  EXPECT_TRUE(api.calls.empty());
  // Without XON/XOFF the characters do not matter.
  EXPECT_EQ(driver.SetFlowControl(h, 0, 0, 0), FT_OK);
  // Linux has no DTR/DSR flow control: libserialport says so.
  api.failures["SetFlowcontrol"] = {SP_ERR_SUPP, 0};
  // SP_ERR_SUPP from libserialport becomes FT_INVALID_PARAMETER, not an I/O error.
  EXPECT_EQ(driver.SetFlowControl(h, 0x0200, 0x11, 0x13), FT_INVALID_PARAMETER);
}

TEST_F(SerialDriverTest, DataCharacteristicsMapOntoLibserialport) {
  // Word length 7 or 8; stop code 0 gives one stop bit and 2 gives two, while 1 and 3 are
  // rejected; parity 0 to 4 gives none, odd, even, mark and space.
  FT_HANDLE h = OpenModule();
  const struct {
    uint8_t word, stop, parity;
    int bits, stopbits;
    sp_parity mode;
  } good[] = {{8, 0, 0, 8, 1, SP_PARITY_NONE},
              {7, 2, 1, 7, 2, SP_PARITY_ODD},
              {8, 0, 2, 8, 1, SP_PARITY_EVEN},
              {8, 0, 3, 8, 1, SP_PARITY_MARK},
              {7, 0, 4, 7, 1, SP_PARITY_SPACE}};
  for (const auto& c : good) {
    // Each case checks that all three settings land in the fake.
    EXPECT_EQ(driver.SetDataCharacteristics(h, c.word, c.stop, c.parity), FT_OK);
    EXPECT_EQ(api.bits, c.bits);
    EXPECT_EQ(api.stopbits, c.stopbits);
    EXPECT_EQ(api.parity, c.mode);
  }
  api.calls.clear();
  const struct {
    uint8_t word, stop, parity;
  } bad[] = {{6, 0, 0}, {9, 0, 0}, {8, 1, 0}, {8, 3, 0}, {8, 0, 5}};
  for (const auto& c : bad) {
    EXPECT_EQ(driver.SetDataCharacteristics(h, c.word, c.stop, c.parity), FT_INVALID_PARAMETER);
  }
  // A bad value changes nothing, not even the values before it.
  EXPECT_TRUE(api.calls.empty());
}

TEST_F(SerialDriverTest, BaudRateMapsOntoLibserialport) {
  // 0 and 0x80000000 are rejected before the fake, which keeps its 9600; 0x80000000 does not fit
  // the int that SetBaudrate takes. SP_ERR_ARG from the fake also becomes FT_INVALID_PARAMETER.
  FT_HANDLE h = OpenModule();
  EXPECT_EQ(driver.SetBaudRate(h, 9600), FT_OK);
  EXPECT_EQ(api.baudrate, 9600);
  EXPECT_EQ(driver.SetBaudRate(h, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(driver.SetBaudRate(h, 0x80000000u), FT_INVALID_PARAMETER);
  EXPECT_EQ(api.baudrate, 9600);
  api.failures["SetBaudrate"] = {SP_ERR_ARG, 0};
  EXPECT_EQ(driver.SetBaudRate(h, 123), FT_INVALID_PARAMETER);
}

TEST_F(SerialDriverTest, SettingFailuresOfThePortAreIoErrors) {
  FT_HANDLE h = OpenModule();
  // failures is replaced on each pass so only one call fails; 8, 0, 0 is valid, so the error comes
  // from the fake. SP_ERR_FAIL with EINVAL or EINTR and SP_ERR_MEM all give FT_IO_ERROR.
  for (const char* call : {"SetBits", "SetStopbits", "SetParity"}) {
    api.failures = {{call, {SP_ERR_FAIL, EINVAL}}};
    EXPECT_EQ(driver.SetDataCharacteristics(h, 8, 0, 0), FT_IO_ERROR) << call;
  }
  api.failures = {{"SetBaudrate", {SP_ERR_FAIL, EINVAL}},
                  {"SetFlowcontrol", {SP_ERR_MEM, 0}},
                  {"Flush", {SP_ERR_FAIL, EINTR}}};
  EXPECT_EQ(driver.SetBaudRate(h, 9600), FT_IO_ERROR);
  EXPECT_EQ(driver.SetFlowControl(h, 0, 0x11, 0x13), FT_IO_ERROR);
  EXPECT_EQ(driver.Purge(h, FT_PURGE_RX), FT_IO_ERROR);
  // None of these says the device is gone: the port stays usable.
  api.failures.clear();
  EXPECT_EQ(driver.Purge(h, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(api.open.size(), 1u);
}

TEST_F(SerialDriverTest, PurgeMasksMapOntoFlush) {
  // Mask 1 flushes input, 2 output, 3 both; 0, 4 and 7 are refused before Flush, 7 even though it
  // holds both valid bits.
  FT_HANDLE h = OpenModule();
  const struct {
    uint32_t mask;
    sp_buffer buffers;
  } good[] = {{1, SP_BUF_INPUT}, {2, SP_BUF_OUTPUT}, {3, SP_BUF_BOTH}};
  for (const auto& c : good) {
    EXPECT_EQ(driver.Purge(h, c.mask), FT_OK);
    EXPECT_EQ(api.flushed, c.buffers);
  }
  api.calls.clear();
  for (uint32_t mask : {0u, 4u, 7u}) EXPECT_EQ(driver.Purge(h, mask), FT_INVALID_PARAMETER);
  EXPECT_TRUE(api.calls.empty());
}

// --- Reads, writes and the queue -------------------------------------------

TEST_F(SerialDriverTest, ReadWaitsAtMostTheReadTimeout) {
  // Read 200 ms, write 300 ms: one BlockingRead with the read time-out gets all nine bytes from
  // one chunk.
  FT_HANDLE h = OpenModule();
  ASSERT_EQ(driver.SetTimeouts(h, 200, 300), FT_OK);
  api.arrivals = {"X01 21.0\r"};
  unsigned char buf[9];
  uint32_t got = 0;
  ASSERT_EQ(driver.Read(h, buf, 9, &got), FT_OK);
  EXPECT_EQ(got, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), "X01 21.0\r");
  EXPECT_EQ(api.readTimeouts, std::vector<unsigned>{200});
}

TEST_F(SerialDriverTest, ShortReadOnTimeoutIsOkWithTheCount) {
  // Four bytes then a time-out: got is 4, the rest of buf stays '#', and no second BlockingRead
  // follows.
  FT_HANDLE h = OpenModule();
  ASSERT_EQ(driver.SetTimeouts(h, 200, 200), FT_OK);
  api.arrivals = {"X01 "};
  char buf[9];
  std::memset(buf, '#', sizeof buf);
  uint32_t got = 99;
  ASSERT_EQ(driver.Read(h, buf, 9, &got), FT_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 9), "X01 #####");
  EXPECT_EQ(api.readTimeouts.size(), 1u) << "a time-out ends the read";

  // Nothing at all is still no failure.
  ASSERT_EQ(driver.Read(h, buf, 9, &got), FT_OK);
  EXPECT_EQ(got, 0u);
}

TEST_F(SerialDriverTest, ReadWithoutTimeoutWaitsInBoundedSlicesUntilDone) {
  FT_HANDLE h = OpenModule();  // time-outs 0 until set: wait for ever
  // The driver reads in slices of kForeverSliceMs until the count is met: "ab" gives 2, each empty
  // chunk 0, "cde" 3, so four slices make 5 bytes. The fake flags more than a thousand reads, so a
  // loop without end fails instead of hanging.
  api.arrivals = {"ab", "", "", "cde"};
  char buf[5];
  uint32_t got = 0;
  ASSERT_EQ(driver.Read(h, buf, 5, &got), FT_OK);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(api.readTimeouts, std::vector<unsigned>(4, SerialDriver::kForeverSliceMs));
}

TEST_F(SerialDriverTest, ReadErrorIsIoErrorWithCountZero) {
  FT_HANDLE h = OpenModule();
  ASSERT_EQ(driver.SetTimeouts(h, 200, 200), FT_OK);
  // EINTR on a read gives FT_IO_ERROR and got 0, but unlike ENXIO it does not close the port.
  api.failures["BlockingRead"] = {SP_ERR_FAIL, EINTR};
  api.arrivals = {"X01 21.0\r"};
  char buf[9];
  uint32_t got = 99;
  EXPECT_EQ(driver.Read(h, buf, 9, &got), FT_IO_ERROR);
  EXPECT_EQ(got, 0u);
  // Not a sign of a vanished device: the next read goes through.
  api.failures.clear();
  EXPECT_EQ(driver.Read(h, buf, 9, &got), FT_OK);
  EXPECT_EQ(got, 9u);
}

TEST_F(SerialDriverTest, WriteSendsTheFirstBytesWithinTheWriteTimeout) {
  FT_HANDLE h = OpenModule();
  // Only the five bytes asked for leave the longer frame, and BlockingWrite gets the 300 ms write
  // time-out.
  ASSERT_EQ(driver.SetTimeouts(h, 200, 300), FT_OK);
  char frame[] = "*X01\r+0123456";
  uint32_t sent = 0;
  ASSERT_EQ(driver.Write(h, frame, 5, &sent), FT_OK);
  EXPECT_EQ(sent, 5u);
  EXPECT_EQ(api.written, "*X01\r");
  EXPECT_EQ(api.writeTimeouts, std::vector<unsigned>{300});

  api.writeLimit = 2;  // the write times out part way
  ASSERT_EQ(driver.Write(h, frame, 5, &sent), FT_OK);
  // A partial write is still FT_OK, with the partial count.
  EXPECT_EQ(sent, 2u);

  // A failed write sets sent back from 99 to 0.
  api.failures["BlockingWrite"] = {SP_ERR_FAIL, EAGAIN};
  sent = 99;
  EXPECT_EQ(driver.Write(h, frame, 5, &sent), FT_IO_ERROR);
  EXPECT_EQ(sent, 0u);

  // Zero asks libserialport to wait for ever too.
  api.failures.clear();
  // Reads with time-out 0 go in slices, but a write passes the 0 straight through.
  ASSERT_EQ(driver.SetTimeouts(h, 0, 0), FT_OK);
  ASSERT_EQ(driver.Write(h, frame, 1, &sent), FT_OK);
  EXPECT_EQ(api.writeTimeouts.back(), 0u);
}

TEST_F(SerialDriverTest, QueueStatusReportsWaitingBytes) {
  FT_HANDLE h = OpenModule();
  // InputWaiting sums every chunk, so "X01 " and "21.0\r" give 4 + 5 = 9.
  api.arrivals = {"X01 ", "21.0\r"};
  uint32_t rx = 0;
  ASSERT_EQ(driver.GetQueueStatus(h, &rx), FT_OK);
  EXPECT_EQ(rx, 9u);

  // On failure rx keeps its 42.
  api.failures["InputWaiting"] = {SP_ERR_FAIL, EINVAL};
  rx = 42;
  EXPECT_EQ(driver.GetQueueStatus(h, &rx), FT_IO_ERROR);
  EXPECT_EQ(rx, 42u);
}

// --- An unplugged bridge ---------------------------------------------------

TEST_F(SerialDriverTest, UnpluggedBridgeFailsOnceNoticedAndFastAfterwards) {
  // An unplugged fake returns 0 from reads, like a time-out, so the read cases pass only if the
  // driver learns of the loss another way; the last test shows a read also asks InputWaiting.
  // After the first failure, every call from HandleCalls must fail at once without reaching the
  // fake.
  struct Case {
    const char* what;
    std::function<void(FakeSerialApi&)> unplug;
    std::function<FT_STATUS(SerialDriver&, FT_HANDLE)> notice;
  } cases[] = {
      // A hung-up tty: reads see nothing, everything else fails with EIO.
      {"queue status", [](FakeSerialApi& a) { a.unplugged = true; },
       [](SerialDriver& d, FT_HANDLE h) {
         uint32_t rx;
         return d.GetQueueStatus(h, &rx);
       }},
      {"read with a time-out", [](FakeSerialApi& a) { a.unplugged = true; },
       [](SerialDriver& d, FT_HANDLE h) {
         char buf[9];
         uint32_t got;
         d.SetTimeouts(h, 200, 200);
         return d.Read(h, buf, 9, &got);
       }},
      {"read without a time-out", [](FakeSerialApi& a) { a.unplugged = true; },
       [](SerialDriver& d, FT_HANDLE h) {
         // Without a time-out this read would loop on empty slices up to the fake's read limit if
         // the loss went unnoticed.
         char buf[9];
         uint32_t got;
         return d.Read(h, buf, 9, &got);
       }},
      {"write", [](FakeSerialApi& a) { a.unplugged = true; },
       [](SerialDriver& d, FT_HANDLE h) {
         char buf[5] = {};
         uint32_t sent;
         return d.Write(h, buf, 5, &sent);
       }},
      {"purge", [](FakeSerialApi& a) { a.unplugged = true; },
       [](SerialDriver& d, FT_HANDLE h) { return d.Purge(h, 3); }},
      {"read failing with ENXIO",
       [](FakeSerialApi& a) {
         // ENXIO and ENODEV count as a lost device even though the fake is not marked unplugged.
         a.failures["BlockingRead"] = {SP_ERR_FAIL, ENXIO};
       },
       [](SerialDriver& d, FT_HANDLE h) {
         char buf[9];
         uint32_t got;
         return d.Read(h, buf, 9, &got);
       }},
      {"queue status failing with ENODEV",
       [](FakeSerialApi& a) {
         a.failures["InputWaiting"] = {SP_ERR_FAIL, ENODEV};
       },
       [](SerialDriver& d, FT_HANDLE h) {
         uint32_t rx;
         return d.GetQueueStatus(h, &rx);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialApi fake;
    fake.ports = {Ftdi("/dev/ttyUSB0", kSerial)};
    SerialDriver d(fake);
    FT_HANDLE h = nullptr;
    ASSERT_EQ(d.OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    c.unplug(fake);
    EXPECT_EQ(c.notice(d, h), FT_IO_ERROR);
    // The dead port is closed at once, freeing the device node.
    EXPECT_TRUE(fake.open.empty());
    EXPECT_TRUE(fake.copies.empty());

    fake.calls.clear();
    // HandleCalls yields name and call pairs; the name labels any failing call.
    for (const auto& [name, call] : drivertest::HandleCalls())
      EXPECT_EQ(call(d, h), FT_IO_ERROR) << name;
    EXPECT_TRUE(fake.calls.empty()) << "a dead port is not asked again";

    // Plugged in again, the module opens anew.
    fake.unplugged = false;
    fake.failures.clear();
    FT_HANDLE again = nullptr;
    EXPECT_EQ(d.OpenEx(const_cast<char*>(kSerial), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    // The reopened device gets a handle other than the dead one.
    EXPECT_NE(again, h);
  }
}

TEST_F(SerialDriverTest, ALostBridgeIsFoundAgainAtMostOnceASecondWithItsSettings) {
  // Settings made before the loss: no flow control, 7 bits, two stop bits, even parity, 9600 baud,
  // time-outs of 200 and 300 ms.
  FT_HANDLE h = OpenModule();
  ASSERT_EQ(driver.SetFlowControl(h, 0, 0x11, 0x13), FT_OK);
  ASSERT_EQ(driver.SetDataCharacteristics(h, 7, 2, 2), FT_OK);
  ASSERT_EQ(driver.SetBaudRate(h, 9600), FT_OK);
  ASSERT_EQ(driver.SetTimeouts(h, 200, 300), FT_OK);
  uint32_t rx = 0;
  // Each queue call first moves the driver's clock to atMs.
  const auto queue = [&](uint64_t atMs) {
    api.nowMs = atMs;
    return driver.GetQueueStatus(h, &rx);
  };

  // Pulled out at 10 s: the hung-up port fails, and the bridge leaves sysfs.
  api.unplugged = true;
  EXPECT_EQ(queue(10'000), FT_IO_ERROR);
  api.unplugged = false;
  api.ports.clear();
  // At 10,999 ms, 999 ms after the loss, the driver does not look; at 11,000 it looks once and
  // finds nothing, since ports is empty.
  EXPECT_EQ(queue(10'999), FT_IO_ERROR);
  EXPECT_EQ(api.looks, 0) << "a look within a second of the loss";
  EXPECT_EQ(queue(11'000), FT_IO_ERROR);
  EXPECT_EQ(api.looks, 1);

  // Back at 11.5 s under another name, beside another FTDI bridge; the
  // first try to take it exclusively fails.
  api.ports = {Ftdi("/dev/ttyUSB0", "OTHER"), Ftdi("/dev/ttyUSB1", kSerial)};
  api.listFails = true;  // a look must not list (and so probe) every port
  api.exclusiveError = EBUSY;
  api.opened.clear();
  // At 11,500 only 500 ms have passed since the last look, so looks stays 1; at 12,000 the look
  // finds ttyUSB1 by serial among the UsbTtyNames entries without listing, but the lock fails, so
  // the port is closed and its copy freed.
  EXPECT_EQ(queue(11'500), FT_IO_ERROR);
  EXPECT_EQ(api.looks, 1);
  EXPECT_EQ(queue(12'000), FT_IO_ERROR);
  EXPECT_EQ(api.looks, 2);
  EXPECT_TRUE(api.open.empty());
  EXPECT_TRUE(api.copies.empty());

  api.exclusiveError = 0;
  // The fake's recorded settings go back to their initial values so the checks below see only what
  // the reconnect applies.
  api.baudrate = api.bits = api.stopbits = 0;
  api.flowcontrol = static_cast<sp_flowcontrol>(-1);
  api.parity = SP_PARITY_INVALID;
  api.flushed.reset();
  api.calls.clear();
  EXPECT_EQ(queue(13'000), FT_OK);
  // ttyUSB1 appears twice, for the failed try at 12,000 ms and this one; ttyUSB0, whose serial is
  // "OTHER", never.
  EXPECT_EQ(api.opened, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB1"}));
  EXPECT_EQ(api.flowcontrol, SP_FLOWCONTROL_NONE);
  EXPECT_EQ(api.bits, 7);
  EXPECT_EQ(api.stopbits, 2);
  EXPECT_EQ(api.parity, SP_PARITY_EVEN);
  EXPECT_EQ(api.baudrate, 9600);
  EXPECT_EQ(api.flushed, SP_BUF_BOTH);
  // The settings come first, then the purge, then the call itself.
  EXPECT_EQ(api.calls,
            (std::vector<std::string>{"SetFlowcontrol", "SetBits", "SetStopbits", "SetParity",
                                      "SetBaudrate", "Flush", "InputWaiting"}));
  char frame[5] = {'*', 'X', '0', '1', '\r'};
  uint32_t sent = 0;
  // The write keeps the 300 ms write time-out and triggers no look: looks is 3, from 11,000,
  // 12,000 and 13,000 ms.
  EXPECT_EQ(driver.Write(h, frame, 5, &sent), FT_OK);
  EXPECT_EQ(api.writeTimeouts.back(), 300u);
  EXPECT_EQ(api.looks, 3);
}

// A bridge of another serial number put into the port: the handle opened by
// port alone takes it (the bridge in that port is the one asked for), the
// one opened by port and serial number does not. Non-FTDI ports and ports
// sysfs shows no USB device for are never the one.
TEST_F(SerialDriverTest, APortAloneTakesWhateverBridgeIsThereAndPortAndSerialOnlyItsOwn) {
  // Both passes open the module at USB path 1-1.2 beside another bridge at 1-1.3, then remove it
  // and put a stranger bridge and a port of another vendor ID carrying kSerial at 1-1.2. The
  // locals shadow the fixture's api and driver.
  for (const bool withSerial : {false, true}) {
    SCOPED_TRACE(withSerial ? "by port and serial number" : "by port");
    FakeSerialApi api;
    SerialDriver driver{api};
    FakePort other = Ftdi("/dev/ttyUSB1", "OTHER");
    other.usbPath = "1-1.3";
    FakePort module = Ftdi("/dev/ttyUSB0", kSerial);
    module.usbPath = "1-1.2";
    api.ports = {other, module};
    FT_HANDLE h = nullptr;
    FT_PORT_AND_SERIAL both{"1-1.2", kSerial};
    char port[] = "1-1.2";
    ASSERT_EQ(withSerial ? driver.OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &h)
                         : driver.OpenEx(port, FT_OPEN_BY_PORT_PATH, &h),
              FT_OK);
    EXPECT_EQ(api.opened, std::vector<std::string>{"/dev/ttyUSB0"});

    api.gone.insert("/dev/ttyUSB0");
    api.ports = {other};
    uint32_t rx = 0;
    // With the clock still at 0 ms, this call notices the loss.
    EXPECT_EQ(driver.GetQueueStatus(h, &rx), FT_IO_ERROR);
    FakePort stranger = Ftdi("/dev/ttyUSB2", "STRANGER");
    stranger.usbPath = "1-1.2";
    FakePort notFtdi = Ftdi("/dev/ttyUSB3", kSerial);
    notFtdi.vid = 0x067B;
    notFtdi.usbPath = "1-1.2";
    api.ports = {other, notFtdi, stranger};
    // A second later the driver may look: by port it opens the stranger at ttyUSB2; by port and
    // serial it opens nothing, so the last opened stays ttyUSB0. notFtdi is passed over either way
    // despite matching path and serial.
    api.nowMs += 1000;
    EXPECT_EQ(driver.GetQueueStatus(h, &rx), withSerial ? FT_IO_ERROR : FT_OK);
    EXPECT_EQ(api.opened.back(), withSerial ? "/dev/ttyUSB0" : "/dev/ttyUSB2");
  }
}

TEST_F(SerialDriverTest, ReadKeepsNothingOfAPortGoneMidRead) {
  // "X0" arrives on the first read, then InputWaiting fails with EIO: the read reports FT_IO_ERROR
  // with got 0, not 2, so bytes taken from a port lost mid-read are dropped from the count.
  FT_HANDLE h = OpenModule();
  ASSERT_EQ(driver.SetTimeouts(h, 200, 200), FT_OK);
  api.arrivals = {"X0"};
  char buf[9];
  uint32_t got = 99;
  // The bytes come, then the bridge goes before the rest.
  api.failures["InputWaiting"] = {SP_ERR_FAIL, EIO};
  EXPECT_EQ(driver.Read(h, buf, 9, &got), FT_IO_ERROR);
  EXPECT_EQ(got, 0u);
}

}  // namespace
}  // namespace d2xx::serial
