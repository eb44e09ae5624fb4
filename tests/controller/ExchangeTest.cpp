// The wait that keeps the window working, and one exchange at a time.
#include "controller/Exchange.h"
#include "controller/Limits.h"
#include "controller/Readings.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/SysUtils.h"
#include "tests/support/Harness.h"

namespace {

class WaitPumpingTest : public QuorvinTest {};

TEST_F(WaitPumpingTest, ZeroReturnsAtOnceAndHandlesNothing) {
  bool handled = false;
  clock->At(0, [&] { handled = true; });
  const double before = clock->NowMs();
  WaitPumping(0);
  EXPECT_EQ(clock->NowMs(), before);
  EXPECT_FALSE(handled);
}

TEST_F(WaitPumpingTest, ReturnsOnTimeHandlingMessagesMeanwhileWithoutSpinning) {
  std::vector<double> handledAt;
  clock->At(0, [&] { handledAt.push_back(clock->NowMs()); });
  clock->At(50, [&] { handledAt.push_back(clock->NowMs()); });
  clock->At(199, [&] { handledAt.push_back(clock->NowMs()); });
  const uint64_t passes = clock->Passes();
  WaitPumping(200);
  EXPECT_EQ(clock->NowMs(), 200.0);
  EXPECT_EQ(handledAt, (std::vector<double>{0, 50, 199}));
  // A few passes per message: a spinning wait would make thousands.
  EXPECT_LE(clock->Passes() - passes, 10u);
}

TEST_F(WaitPumpingTest, EndsOnTimeAcrossTheTickCountersWrap) {
  for (uint32_t start : {0xFFFFFFFFu - 100u, 0xFFFFFFFFu - 199u, 0xFFFFFFFFu}) {
    clock = std::make_unique<VirtualClock>(start);
    platform::SetClock(clock.get());
    WaitPumping(200);
    EXPECT_EQ(clock->NowMs(), 200.0) << start;
  }
}

class ExchangeTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    form = std::make_unique<TForm1>();
    Form1 = form.get();
    ConnectControllerForTest();
  }
  void ConnectControllerForTest() {
    ASSERT_EQ(Open_USB_Device_By_Serial_Number(QStringLiteral("S9040401")), FT_OK);
    LinkSetTimeouts(200, 200);
  }
};

TEST_F(ExchangeTest, AnExchangeStartedInsideAnotherFailsLoudlyAndSendsNothing) {
  bool overlapped = false;
  clock->At(100, [&] {
    try {
      ReadSensor1();
    } catch (const ExchangeOverlap&) {
      overlapped = true;
    }
  });
  ReadSensor1();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*X01\r"}));
  EXPECT_FALSE(ExchangeRunning());
}

TEST_F(ExchangeTest, AnErrorInsideAnExchangeLeavesTheLinkIdle) {
  Module().SetResponder([](const std::string&) { return sim::Reply{"R01A0zzzz\r"}; });
  EXPECT_THROW(ReadLowLimit(), platform::EConvertError);
  EXPECT_FALSE(ExchangeRunning());
  Module().SetResponder(nullptr);
  EXPECT_NO_THROW(ReadLowLimit());
}

TEST_F(ExchangeTest, TheChannelTwoFrameDiffersInItsFirstByteOnly) {
  DualSensor = true;
  ReadSensor1();
  const auto writes = TakeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].substr(1), writes[1].substr(1));
  EXPECT_EQ(writes[0][0], '*');
  EXPECT_EQ(writes[1][0], '#');
}

}  // namespace
