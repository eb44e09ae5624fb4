// The device link: one driver call per operation, the device-string
// conversions, and buffers that are never cleared.
#include <cstring>

#include "d2xx/sim/Bench.h"
#include "link/DeviceLink.h"
#include "tests/support/Harness.h"

namespace {

// Driver().calls records each driver call. Last() is the newest one, so a check must follow a
// call; the list must not be empty.
class DeviceLinkTest : public QuorvinTest {
 protected:
  // This serial number opens with FT_OK in the simulation, as the last case of OpensByPort also
  // shows.
  void Open() { ASSERT_EQ(link.OpenBySerialNumber(QStringLiteral("S9040401")), FT_OK); }
  DeviceLink link;
  const DriverCall& Last() { return Driver().calls.back(); }
};

TEST_F(DeviceLinkTest, SerialNumberReachesTheDriverCutTo49CharactersOfLow8Bits) {
  struct Case {
    QString serial;
    std::string expected;
  } cases[] = {
      {QString(60, u'S'), std::string(49, 'S')},
      {QStringLiteral("S90\u014101"), "S90A01"},  // U+0141 keeps its low byte 0x41
      {QString(), ""},
  };
  // Every case makes one FT_OpenEx, the empty serial number too, with the bytes cut to 49 and kept
  // to their low 8 bits.
  for (const Case& c : cases) {
    link.OpenBySerialNumber(c.serial);
    EXPECT_EQ(Last().name, "FT_OpenEx");
    EXPECT_EQ(Last().bytes, c.expected);
    EXPECT_EQ(Last().args[0], FT_OPEN_BY_SERIAL_NUMBER);
  }
}

TEST_F(DeviceLinkTest, DescriptionWithoutZeroByteKeepsItsFirst49Characters) {
  Driver().listDevices = [](void*, void* buffer, uint32_t) -> FT_STATUS {
    std::memset(buffer, 'D', FT_DESCRIPTION_MAX);  // the whole buffer, no zero
    static_cast<uint8_t*>(buffer)[0] = 0xE9;       // an 8-bit character
    return FT_OK;
  };
  ASSERT_EQ(link.ReadDescription(0), FT_OK);
  // With no zero byte in the buffer, 49 characters are kept: the byte 0xE9 read as U+00E9, then 48
  // 'D's.
  EXPECT_EQ(link.DeviceDescription(), QStringLiteral("\u00E9") + QString(48, u'D'));
  EXPECT_EQ(Last().args[0], 0u);  // the index itself
  EXPECT_EQ(Last().args[2], 0x40000002u);
}

TEST_F(DeviceLinkTest, FailedDescriptionReadKeepsTheEarlierText) {
  // A status in forced is returned by the driver for that call.
  Driver().forced["FT_ListDevices"] = FT_DEVICE_NOT_FOUND;
  EXPECT_NE(link.ReadDescription(0), FT_OK);
  // Before any successful read, the description is empty.
  EXPECT_TRUE(link.DeviceDescription().isEmpty());

  Driver().forced.clear();
  ASSERT_EQ(link.ReadDescription(0), FT_OK);
  const QString first = link.DeviceDescription();
  EXPECT_FALSE(first.isEmpty());
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  link.ReadDescription(0);
  // A failed read keeps the text from the earlier success.
  EXPECT_EQ(link.DeviceDescription(), first);
}

TEST_F(DeviceLinkTest, CountIsWrittenByTheDriverOnly) {
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  EXPECT_EQ(link.CountDevices(), FT_OTHER_ERROR);
  // On a failed count the driver writes nothing, so the count stays 0.
  EXPECT_EQ(link.DeviceCount(), 0u);
  Driver().forced.clear();
  EXPECT_EQ(link.CountDevices(), FT_OK);
  EXPECT_EQ(link.DeviceCount(), 1u);
  // args[0] is the count variable's address. It is nonzero, and the last check shows it is the
  // same each call.
  const uint64_t count = Last().args[0];
  EXPECT_NE(count, 0u);
  EXPECT_EQ(Last().args[2], 0x80000000u);
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  link.CountDevices();
  EXPECT_EQ(link.DeviceCount(), 1u);
  EXPECT_EQ(Last().args[0], count) << "the same count variable each time";
}

TEST_F(DeviceLinkTest, EachOperationHandsItsVariablesToOneDriverCallInOrder) {
  Open();
  ASSERT_TRUE(link.Opened());
  // The handle is taken from the first argument of a call made after the open. It must be nonzero
  // for the cases below.
  link.PurgeRx();
  const uint64_t h = Last().args[0];
  ASSERT_NE(h, 0u);
  struct Case {
    std::function<FT_STATUS()> operation;
    std::string call;
    std::vector<uint64_t> args;
  } cases[] = {
      {[&] { return link.SetBaudRate(9600); }, "FT_SetBaudRate", {h, 9600}},
      {[&] { return link.SetDataCharacteristics(8, 0, 0); },
       "FT_SetDataCharacteristics",
       {h, 8, 0, 0}},
      {[&] { return link.SetFlowControl(0x0400); }, "FT_SetFlowControl", {h, 0x0400, 0x11, 0x13}},
      {[&] { return link.SetTimeouts(200, 300); }, "FT_SetTimeouts", {h, 200, 300}},
      {[&] { return link.PurgeTx(); }, "FT_Purge", {h, 2}},
      {[&] { return link.PurgeRx(); }, "FT_Purge", {h, 1}},
      {[&] { return link.GetQueueStatus(); }, "FT_GetQueueStatus", {h, 0}},
  };
  // Each operation must make exactly one driver call, with the handle and values in this order.
  for (const Case& c : cases) {
    const size_t before = Driver().calls.size();
    EXPECT_EQ(c.operation(), FT_OK) << c.call;
    ASSERT_EQ(Driver().calls.size(), before + 1) << c.call;
    EXPECT_EQ(Last().name, c.call);
    EXPECT_EQ(Last().args, c.args) << c.call;
  }
  // The link keeps the last baud rate and flow control it set.
  EXPECT_EQ(link.BaudRate(), 9600u);
  EXPECT_EQ(link.FlowControl(), 0x0400u);
  link.SetFlowControl(0);
  // With flow control 0, the two trailing arguments are still passed unchanged.
  EXPECT_EQ(Last().args, (std::vector<uint64_t>{h, 0, 0x11, 0x13}));
}

TEST_F(DeviceLinkTest, WriteSendsTheFirstNBytesAndLeavesTheBuffer) {
  Open();
  std::memcpy(link.OutBuffer(), "*P0120012C\r", 11);
  // Only the first 5 of the 11 bytes go to the driver. The buffer is left as it was.
  link.Write(5);
  EXPECT_EQ(Last().bytes, "*P012");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(link.OutBuffer()), 11), "*P0120012C\r");
}

TEST_F(DeviceLinkTest, ShortReadLeavesTheRestOfTheBufferAsItWas) {
  Open();
  // The second read asks for 9 bytes with only 4 coming. It ends with 4 here rather than blocking.
  link.SetTimeouts(200, 200);
  std::memcpy(link.OutBuffer(), "*X01\r", 5);
  // The first reply fills 16 bytes of InBuffer with '#'.
  Module().SetResponder([](const std::string&) { return sim::Reply{std::string(16, '#')}; });
  link.Write(5);
  ASSERT_EQ(link.Read(16), 16u);
  Module().SetResponder([](const std::string&) { return sim::Reply{"ABCD"}; });
  link.Write(5);
  EXPECT_EQ(link.Read(9), 4u);
  // The 4 bytes read overwrite the start. The rest is left from the earlier read: "ABCD" then 6
  // '#'.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.InBuffer()), 10), "ABCD######");
}

TEST_F(DeviceLinkTest, OperationsBeforeAnyOpenStillCallTheDriverAndFail) {
  const std::function<FT_STATUS()> operations[] = {
      [&] { return link.SetBaudRate(9600); },
      [&] { return link.SetDataCharacteristics(8, 0, 0); },
      [&] { return link.SetFlowControl(0); },
      [&] { return link.PurgeTx(); },
      [&] { return link.PurgeRx(); },
      [&] { return link.GetQueueStatus(); },
      [&] { return link.SetTimeouts(200, 200); }};
  for (const auto& operation : operations) {
    const size_t before = Driver().calls.size();
    EXPECT_NE(operation(), FT_OK);
    ASSERT_EQ(Driver().calls.size(), before + 1);
    EXPECT_EQ(Last().args[0], 0u);  // the null handle
  }
  // Writing on a null handle sends 0 bytes and the call fails.
  EXPECT_EQ(link.Write(5), 0u);
  EXPECT_NE(Last().status, FT_OK);
  EXPECT_EQ(link.Read(9), 0u);
  EXPECT_EQ(Last().name, "FT_Read");
  EXPECT_NE(Last().status, FT_OK);
  EXPECT_TRUE(boxes.empty());
}

// Two bridges of one serial number in two ports, as the driver lists them:
// every field of each, and nothing opened.
TEST_F(DeviceLinkTest, ListsEveryBridgeWithItsPortAndNodeWithoutOpeningAny) {
  // The second bridge's heatcool option gives the description checked below. Both share one serial
  // number.
  sim::Bench bench(sim::ParseBridges("port=1-1.2; port=1-1.3,heatcool"), *clock);
  Driver().listDevices = [&](void* a, void* b, uint32_t f) { return bench.ListDevices(a, b, f); };
  // The vector starts at 3 entries and comes back with 2, one per bridge listed.
  std::vector<ListedBridge> bridges(3);
  ASSERT_EQ(DeviceLink::ListBridges(bridges), FT_OK);
  ASSERT_EQ(bridges.size(), 2u);
  const char* const ports[] = {"1-1.2", "1-1.3"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bridges[i].serialNumber, QStringLiteral("S9040401"));
    EXPECT_EQ(bridges[i].portPath, QString::fromLatin1(ports[i]));
    // Nodes are numbered by each bridge's index.
    EXPECT_EQ(bridges[i].node, QStringLiteral("/dev/ttyUSB%1").arg(i));
    EXPECT_EQ(bridges[i].group, QStringLiteral("dialout"));
  }
  EXPECT_EQ(bridges[1].description, QStringLiteral("TC-4 Heat/Cool Temperature Controller"));
  // Listing makes only FT_ListDevices calls, and no bridge is left open.
  for (const DriverCall& call : Driver().calls) EXPECT_EQ(call.name, "FT_ListDevices");
  EXPECT_FALSE(bench.At(0).IsOpen() || bench.At(1).IsOpen());
}

// A library without the port forms still lists serial numbers and
// descriptions; a bridge gone between the count and its index empties the
// list.
TEST_F(DeviceLinkTest, ListingWithoutPortFormsOrWithABridgeGoneMeanwhile) {
  int countCalls = 0;
  Driver().listDevices = [&](void* a, void* b, uint32_t f) -> FT_STATUS {
    if (f == FT_LIST_NUMBER_ONLY) {
      *static_cast<uint32_t*>(a) = ++countCalls == 1 ? 1 : 2;
      return FT_OK;
    }
    // Port-path forms are refused, so portPath stays empty.
    if ((f & FT_OPEN_BY_PORT_PATH) != 0) return FT_INVALID_PARAMETER;
    // Any lookup by a nonzero index fails. With the count of 2 in the second listing, index 1 is
    // missing.
    if (reinterpret_cast<uintptr_t>(a) > 0 && (f & FT_LIST_BY_INDEX) != 0)
      return FT_DEVICE_NOT_FOUND;
    return Module().ListDevices(a, b, f);
  };
  std::vector<ListedBridge> bridges;
  // The first listing counts 1, so only index 0 is looked up.
  ASSERT_EQ(DeviceLink::ListBridges(bridges), FT_OK);
  ASSERT_EQ(bridges.size(), 1u);
  EXPECT_EQ(bridges[0].serialNumber, QStringLiteral("S9040401"));
  EXPECT_TRUE(bridges[0].portPath.isEmpty());
  EXPECT_EQ(bridges[0].node, QStringLiteral("/dev/ttyUSB0")) << "by its serial number";
  // The second listing fails at index 1 and empties the list rather than keep a partial one.
  EXPECT_EQ(DeviceLink::ListBridges(bridges), FT_DEVICE_NOT_FOUND);
  EXPECT_TRUE(bridges.empty());
}

// A port alone opens by port path with the port as the key. With a serial number the key is
// "port|serial", with the serial number cut to 49 characters as in OpenBySerialNumber.
TEST_F(DeviceLinkTest, OpensByPortOrByPortAndSerialNumberWithOneDriverCall) {
  struct Case {
    QString port, serial;
    uint64_t flags;
    std::string key;
    FT_STATUS status;
  } cases[] = {
      {QStringLiteral("1-1.4"), {}, FT_OPEN_BY_PORT_PATH, "1-1.4", FT_DEVICE_NOT_FOUND},
      {QStringLiteral("1-1"), QStringLiteral("S9040999"), FT_OPEN_BY_PORT_AND_SERIAL,
       "1-1|S9040999", FT_DEVICE_NOT_FOUND},
      {QStringLiteral("1-1"), QString(60, u'S'), FT_OPEN_BY_PORT_AND_SERIAL,
       "1-1|" + std::string(49, 'S'), FT_DEVICE_NOT_FOUND},
      {QStringLiteral("1-1"), QStringLiteral("S9040401"), FT_OPEN_BY_PORT_AND_SERIAL,
       "1-1|S9040401", FT_OK},
  };
  for (const Case& c : cases) {
    const size_t before = Driver().calls.size();
    EXPECT_EQ(link.OpenByPort(c.port, c.serial), c.status) << c.key;
    ASSERT_EQ(Driver().calls.size(), before + 1);
    EXPECT_EQ(Last().name, "FT_OpenEx");
    EXPECT_EQ(Last().args[0], c.flags);
    EXPECT_EQ(Last().bytes, c.key);
    // Opened() follows the status of the latest open, so only the last case leaves the link open.
    EXPECT_EQ(link.Opened(), c.status == FT_OK);
  }
  std::memcpy(link.OutBuffer(), "*X01\r", 5);
  EXPECT_EQ(link.Write(5), 5u);
  // One write reaching the module's transcript shows the handle from that open addresses the
  // bridge.
  ASSERT_EQ(Module().Transcript().size(), 1u) << "the handle addresses the bridge opened";
}

}  // namespace
