// The device link: one driver call per operation, the device-string
// conversions, and buffers that are never cleared.
#include <cstring>

#include "link/D2XXUnit.h"
#include "tests/support/Harness.h"

namespace {

class DeviceLinkTest : public QuorvinTest {
 protected:
  void Open() { ASSERT_EQ(Open_USB_Device_By_Serial_Number(QStringLiteral("S9040401")), FT_OK); }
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
    Open_USB_Device_By_Serial_Number(c.serial);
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
  ASSERT_EQ(GetFTDeviceDescription(0), FT_OK);
  EXPECT_EQ(LinkDeviceDescription, QStringLiteral("\u00E9") + QString(48, u'D'));
  EXPECT_EQ(Last().args[0], 0u);  // the index itself
  EXPECT_EQ(Last().args[2], 0x40000002u);
}

TEST_F(DeviceLinkTest, FailedDescriptionReadKeepsTheEarlierText) {
  Driver().forced["FT_ListDevices"] = FT_DEVICE_NOT_FOUND;
  EXPECT_NE(GetFTDeviceDescription(0), FT_OK);
  EXPECT_TRUE(LinkDeviceDescription.isEmpty());

  Driver().forced.clear();
  ASSERT_EQ(GetFTDeviceDescription(0), FT_OK);
  const QString first = LinkDeviceDescription;
  EXPECT_FALSE(first.isEmpty());
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  GetFTDeviceDescription(0);
  EXPECT_EQ(LinkDeviceDescription, first);
}

TEST_F(DeviceLinkTest, CountIsWrittenByTheDriverOnly) {
  LinkDeviceCount = 7;
  Driver().forced["FT_ListDevices"] = FT_OTHER_ERROR;
  EXPECT_EQ(GetFTDeviceCount(), FT_OTHER_ERROR);
  EXPECT_EQ(LinkDeviceCount, 7u);
  Driver().forced.clear();
  EXPECT_EQ(GetFTDeviceCount(), FT_OK);
  EXPECT_EQ(LinkDeviceCount, 1u);
  EXPECT_EQ(Last().args[0], reinterpret_cast<uintptr_t>(&LinkDeviceCount));
  EXPECT_EQ(Last().args[2], 0x80000000u);
}

TEST_F(DeviceLinkTest, EachOperationHandsItsVariablesToOneDriverCallInOrder) {
  Open();
  const uint64_t h = reinterpret_cast<uintptr_t>(LinkHandle);
  LinkBaudRate = 9600;
  LinkWordLength = 8;
  LinkStopBits = 0;
  LinkParity = 0;
  LinkFlowControl = 0x0400;
  struct Case {
    std::function<FT_STATUS()> operation;
    std::string call;
    std::vector<uint64_t> args;
  } cases[] = {
      {LinkSetBaudRate, "FT_SetBaudRate", {h, 9600}},
      {LinkSetDataCharacteristics, "FT_SetDataCharacteristics", {h, 8, 0, 0}},
      {LinkSetFlowControl, "FT_SetFlowControl", {h, 0x0400, 0x11, 0x13}},
      {[] { return LinkSetTimeouts(200, 300); }, "FT_SetTimeouts", {h, 200, 300}},
      {LinkPurgeTx, "FT_Purge", {h, 2}},
      {LinkPurgeRx, "FT_Purge", {h, 1}},
      {LinkGetQueueStatus, "FT_GetQueueStatus", {h, 0}},
  };
  for (const Case& c : cases) {
    const size_t before = Driver().calls.size();
    EXPECT_EQ(c.operation(), FT_OK) << c.call;
    ASSERT_EQ(Driver().calls.size(), before + 1) << c.call;
    EXPECT_EQ(Last().name, c.call);
    EXPECT_EQ(Last().args, c.args) << c.call;
  }
  LinkFlowControl = 0;
  LinkSetFlowControl();
  EXPECT_EQ(Last().args, (std::vector<uint64_t>{h, 0, 0x11, 0x13}));
}

TEST_F(DeviceLinkTest, WriteSendsTheFirstNBytesAndLeavesTheBuffer) {
  Open();
  std::memcpy(LinkOutBuffer, "*P0120012C\r", 11);
  LinkWrite(5);
  EXPECT_EQ(Last().bytes, "*P012");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(LinkOutBuffer), 11), "*P0120012C\r");
}

TEST_F(DeviceLinkTest, ShortReadLeavesTheRestOfTheBufferAsItWas) {
  Open();
  Module().SetResponder([](const std::string&) { return sim::Reply{"ABCD"}; });
  LinkSetTimeouts(200, 200);
  std::memset(LinkInBuffer, '#', 16);
  std::memcpy(LinkOutBuffer, "*X01\r", 5);
  LinkWrite(5);
  EXPECT_EQ(LinkRead(9), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(LinkInBuffer), 10), "ABCD######");
}

TEST_F(DeviceLinkTest, OperationsBeforeAnyOpenStillCallTheDriverAndFail) {
  const std::function<FT_STATUS()> operations[] = {LinkSetBaudRate,
                                                   LinkSetDataCharacteristics,
                                                   LinkSetFlowControl,
                                                   LinkPurgeTx,
                                                   LinkPurgeRx,
                                                   LinkGetQueueStatus,
                                                   [] { return LinkSetTimeouts(200, 200); }};
  for (const auto& operation : operations) {
    const size_t before = Driver().calls.size();
    EXPECT_NE(operation(), FT_OK);
    ASSERT_EQ(Driver().calls.size(), before + 1);
    EXPECT_EQ(Last().args[0], 0u);  // the null handle
  }
  LinkWrite(5);
  EXPECT_NE(Last().status, FT_OK);
  LinkRead(9);
  EXPECT_EQ(Last().name, "FT_Read");
  EXPECT_NE(Last().status, FT_OK);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
