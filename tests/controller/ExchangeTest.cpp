// The wait that keeps the window working, and one exchange at a time.
#include "controller/Controller.h"
#include "controller/Readings.h"
#include "link/DeviceLink.h"
#include "platform/Errors.h"
#include "tests/support/Harness.h"

namespace {

class WaitPumpingTest : public QuorvinTest {
 protected:
  // Builds a controller on the fixture's context and a link that is never opened, since the wait
  // itself talks to no device.
  void WaitPumping(uint32_t ms) { controller::Controller(link, *context).Wait(ms); }
  DeviceLink link;
};

// Wait(0) neither advances the clock nor handles a message that is due at time 0.
TEST_F(WaitPumpingTest, ZeroReturnsAtOnceAndHandlesNothing) {
  bool handled = false;
  clock->At(0, [&] { handled = true; });
  const double before = clock->NowMs();
  WaitPumping(0);
  EXPECT_EQ(clock->NowMs(), before);
  EXPECT_FALSE(handled);
}

// Wait(200) handles each message as it falls due, at 0, 50 and 199 ms, and returns with the clock
// at exactly 200.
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
  // Starts the tick counter 100, 199 or 0 below its largest value. The elapsed time must survive
  // the wrap, or the wait would end early or never end, and the clock must still read exactly 200
  // afterwards.
  for (uint32_t start : {0xFFFFFFFFu - 100u, 0xFFFFFFFFu - 199u, 0xFFFFFFFFu}) {
    VirtualClock wrapping(start);
    platform::Context wrappingContext(wrapping, QStringLiteral("Quorvin"));
    controller::Controller(link, wrappingContext).Wait(200);
    EXPECT_EQ(wrapping.NowMs(), 200.0) << start;
  }
}

class ExchangeTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    NewWindow();
    // Opens the link by serial number with 200 ms timeouts, without the rest of Connect's steps.
    ASSERT_EQ(form->Panel().Link().OpenBySerialNumber(QStringLiteral("S9040401")), FT_OK);
    form->Panel().Link().SetTimeouts(200, 200);
  }
};

// A second exchange, started from a message handled during the first, throws ExchangeOverlap
// before it writes. Only the first frame is sent, and the running flag clears once the first
// exchange ends.
TEST_F(ExchangeTest, AnExchangeStartedInsideAnotherFailsLoudlyAndSendsNothing) {
  bool overlapped = false;
  clock->At(100, [&] {
    try {
      ReadSensors();
    } catch (const controller::ExchangeOverlap&) {
      overlapped = true;
    }
  });
  ReadSensors();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*X01\r"}));
  EXPECT_FALSE(Controller().ExchangeRunning());
}

TEST_F(ExchangeTest, AnErrorInsideAnExchangeLeavesTheLinkIdle) {
  // Garbled digits make the conversion throw mid-exchange. The running flag must still clear, so
  // the next exchange, with the module's own responder back, succeeds.
  Module().SetResponder([](const std::string&) { return sim::Reply{"R01A0zzzz\r"}; });
  EXPECT_THROW(Controller().ReadLowLimit(), platform::EConvertError);
  EXPECT_FALSE(Controller().ExchangeRunning());
  Module().SetResponder(nullptr);
  EXPECT_NO_THROW(Controller().ReadLowLimit());
}

// With two sensors both frames are written, and they differ only in the first byte: "*" for sensor
// 1 and "#" for sensor 2.
TEST_F(ExchangeTest, TheChannelTwoFrameDiffersInItsFirstByteOnly) {
  State().dualSensor = true;
  ReadSensors();
  const auto writes = TakeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].substr(1), writes[1].substr(1));
  EXPECT_EQ(writes[0][0], '*');
  EXPECT_EQ(writes[1][0], '#');
}

}  // namespace
