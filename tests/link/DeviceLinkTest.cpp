// The device link: one driver call per operation, the device-string
// conversions, and buffers that are never cleared.
#include <cstring>

#include "link/DeviceLink.h"
#include "tests/support/Harness.h"

namespace {

class DeviceLinkTest : public QuorvinTest {
 protected:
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
  EXPECT_EQ(link.DeviceDescription(), QStringLiteral("\u00E9") + QString(48, u'D'));
  EXPECT_EQ(Last().args[0], 0u);  // the index itself
  EXPECT_EQ(Last().args[2], 0x40000002u);
}

TEST_F(DeviceLinkTest, FailedDescriptionReadKeepsTheEarlierText) {
  Driver().forced["FT_ListDevices"] = FT_DEVICE_NOT_FOUND;
  EXPECT_NE(link.ReadDescription(0), FT_OK);
  EXPECT_TRUE(link.DeviceDescription().isEmpty());

  Driver().forced.clear();
  ASSERT_EQ(link.ReadDescription(0), FT_OK);
  const QString first = link.DeviceDescription();
  EXPECT_FALSE(first.isEmpty());
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  link.ReadDescription(0);
  EXPECT_EQ(link.DeviceDescription(), first);
}

TEST_F(DeviceLinkTest, CountIsWrittenByTheDriverOnly) {
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  EXPECT_EQ(link.CountDevices(), FT_OTHER_ERROR);
  EXPECT_EQ(link.DeviceCount(), 0u);
  Driver().forced.clear();
  EXPECT_EQ(link.CountDevices(), FT_OK);
  EXPECT_EQ(link.DeviceCount(), 1u);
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
  for (const Case& c : cases) {
    const size_t before = Driver().calls.size();
    EXPECT_EQ(c.operation(), FT_OK) << c.call;
    ASSERT_EQ(Driver().calls.size(), before + 1) << c.call;
    EXPECT_EQ(Last().name, c.call);
    EXPECT_EQ(Last().args, c.args) << c.call;
  }
  EXPECT_EQ(link.BaudRate(), 9600u);
  EXPECT_EQ(link.FlowControl(), 0x0400u);
  link.SetFlowControl(0);
  EXPECT_EQ(Last().args, (std::vector<uint64_t>{h, 0, 0x11, 0x13}));
}

TEST_F(DeviceLinkTest, WriteSendsTheFirstNBytesAndLeavesTheBuffer) {
  Open();
  std::memcpy(link.OutBuffer(), "*P0120012C\r", 11);
  link.Write(5);
  EXPECT_EQ(Last().bytes, "*P012");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(link.OutBuffer()), 11), "*P0120012C\r");
}

TEST_F(DeviceLinkTest, ShortReadLeavesTheRestOfTheBufferAsItWas) {
  Open();
  link.SetTimeouts(200, 200);
  std::memcpy(link.OutBuffer(), "*X01\r", 5);
  Module().SetResponder([](const std::string&) { return sim::Reply{std::string(16, '#')}; });
  link.Write(5);
  ASSERT_EQ(link.Read(16), 16u);
  Module().SetResponder([](const std::string&) { return sim::Reply{"ABCD"}; });
  link.Write(5);
  EXPECT_EQ(link.Read(9), 4u);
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
  EXPECT_EQ(link.Write(5), 0u);
  EXPECT_NE(Last().status, FT_OK);
  EXPECT_EQ(link.Read(9), 0u);
  EXPECT_EQ(Last().name, "FT_Read");
  EXPECT_NE(Last().status, FT_OK);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
