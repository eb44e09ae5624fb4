// The set-point and stop commands.
#include <cmath>

#include "controller/Commands.h"
#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "link/DeviceLink.h"
#include "tests/support/ControllerFixture.h"

namespace {

using CommandsTest = ControllerTest;

// Both register frames for each model and set point; the character after the register number is 2
// for a non-negative value and A for a negative one.
TEST(SetPointValueTest, FramesForEachModelAndSetPoint) {
  struct Case {
    bool heatCool;
    double x;
    const char* register1;
    const char* register2;
  } cases[] = {
      {false, 20.0, "*P01200096", "*P022000C8"},
      {false, 27.0, "*P012000DC", "*P0220010E"},
      {false, 30.0, "*P0120012C", "*P0220015E"},
      {false, 3.0, "*P01A00014", "*P0220001E"},
      {false, 0.0, "*P01A00032", "*P02200000"},
      {true, 20.0, "*P012000C8", "*P022000B4"},
      {true, 5.0, "*P01200000", "*P02200032"},
      {true, 2.5, "*P01A00019", "*P02200019"},
      {true, 25.0, "*P012000FA", "*P022000E6"},
      {true, 25.5, "*P012000FF", "*P02200064"},
      {true, 30.0, "*P0120012C", "*P02200064"},
      {false, -10.0, "*P01A00096", "*P02A00064"},
      {true, -10.0, "*P01A00096", "*P02A00064"},
      {true, 20.25, "*P012000CA", "*P022000B6"},
      {true, 25.37, "*P012000FD", "*P02200064"},
      {false, -0.0, "*P01A00032", "*P02200000"},    // minus zero counts as zero
      {false, 9999.0, "*P0120FFFF", "*P0220FFFF"},  // beyond four digits: FFFF
      {false, -9999.0, "*P01A0FFFF", "*P02A0FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.heatCool ? "heat-and-cool " : "plain ") << c.x);
    EXPECT_EQ(
        controller::SetPointFrameText(1, controller::SetPointRegisterValue(c.x, 1, c.heatCool)),
        QString::fromLatin1(c.register1));
    EXPECT_EQ(
        controller::SetPointFrameText(2, controller::SetPointRegisterValue(c.x, 2, c.heatCool)),
        QString::fromLatin1(c.register2));
  }
}

// Every set point with one decimal from -199.9 to 999.9, as the box's text
// becomes a double, gives exactly the tenths that exact decimal arithmetic
// gives on all four offsets.
TEST(SetPointValueTest, OneDecimalSetPointsSendTheTenthsWritten) {
  // n counts tenths. The sign is written apart because for n = -5 both std::abs(n) / 10 and n / 10
  // give 0, and without it "-0.5" would come out as "0.5".
  for (int n = -1999; n <= 9999; ++n) {
    const double x = controller::DecToFloat(
        QString::asprintf("%s%d.%d", n < 0 ? "-" : "", std::abs(n) / 10, std::abs(n) % 10));
    ASSERT_EQ(std::lround(x * 10), n);
    for (bool heatCool : {false, true}) {
      // Register 1: heat-cool keeps tenths above 50 and subtracts 50 otherwise; plain keeps them
      // above 270 and subtracts 50 otherwise. For example, plain 20.0 is 200, so 150 is sent.
      const long long expected1 = heatCool ? (n > 50 ? n : n - 50) : (n > 270 ? n : n - 50);
      // Register 2: heat-cool keeps tenths up to 50, subtracts 20 up to 250 and sends a fixed 100
      // above that; plain keeps them up to 270 and adds 50 above. Heat-cool 20.0 gives 200 − 20 =
      // 180.
      const long long expected2 = heatCool ? (n <= 50    ? n
                                              : n <= 250 ? n - 20
                                                         : 100)
                                           : (n <= 270 ? n : n + 50);
      const long long expected[] = {expected1, expected2};
      for (int r = 1; r <= 2; ++r) {
        const controller::SetPointValue v = controller::SetPointRegisterValue(x, r, heatCool);
        const long long sent = v.negative ? -v.magnitude : v.magnitude;
        // The mark follows the register's own value as well; plain 3.0 is 30 − 50 = −20, so it is
        // marked negative although the set point is positive.
        const bool negativeMark = n < 0 || expected[r - 1] < 0;
        ASSERT_EQ(sent, expected[r - 1]) << n << " register " << r << " heatCool " << heatCool;
        ASSERT_EQ(v.negative, negativeMark) << n;
      }
    }
  }
}

TEST(SetPointValueTest, FinerDigitsStillTruncateTowardZero) {
  // 20.25 is 202.5 tenths, above 50, so it is kept and truncated to 202; −10.25 plain is −102.5 −
  // 50 = −152.5, giving magnitude 152.
  EXPECT_EQ(controller::SetPointRegisterValue(20.25, 1, true).magnitude, 202);
  EXPECT_EQ(controller::SetPointRegisterValue(25.37, 1, true).magnitude, 253);
  EXPECT_EQ(controller::SetPointRegisterValue(20.19, 1, true).magnitude, 201);
  const controller::SetPointValue negative =
      controller::SetPointRegisterValue(-10.25, 1, false);  // -152.5
  EXPECT_TRUE(negative.negative);
  EXPECT_EQ(negative.magnitude, 152);
}

// Register 1 is always sent with a 4-byte read; dual adds the # channel's copy after each frame,
// and a valid low limit adds register 2 and a closing receive purge.
TEST_F(CommandsTest, FrameOrderFollowsDualSensorAndLowLimitValid) {
  struct Case {
    bool dual;
    bool lowValid;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, {"PurgeTx", "PurgeRx", "Write *P01200096", "Read 4"}},
      {true,
       false,
       {"PurgeTx", "PurgeRx", "Write *P01200096", "Read 4", "Write #P01200096", "Read 4"}},
      {false,
       true,
       {"PurgeTx", "PurgeRx", "Write *P01200096", "Read 4", "Write *P022000C8", "Read 4",
        "PurgeRx"}},
      {true,
       true,
       {"PurgeTx", "PurgeRx", "Write *P01200096", "Read 4", "Write #P01200096", "Read 4",
        "Write *P022000C8", "Read 4", "Write #P022000C8", "Read 4", "PurgeRx"}},
  };
  for (const Case& c : cases) {
    Connect(c.dual ? "dual" : "");
    State().dualSensor = c.dual;
    State().lowLimitValid = c.lowValid;
    State().highLimit = 120.0;
    Controller().SendSetPoint(20.0);
    EXPECT_EQ(Calls(), c.calls) << c.dual << c.lowValid;
  }
}

TEST_F(CommandsTest, TheSetPointIsClampedAtTheTopOnly) {
  State().highLimit = 50.0;
  State().lowLimitValid = true;
  Controller().SendSetPoint(80.0);
  // The high limit of 50.0 gives 500 tenths: register 1 sends 500 (above 270, kept) and register 2
  // sends 500 + 50 = 550.
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*P012001F4\r", "*P02200226\r"}));
  // −300 is not raised to any lower bound: −3000 − 50 = −3050 on register 1 and −3000 on register
  // 2.
  Controller().SendSetPoint(-300.0);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*P01A00BEA\r", "*P02A00BB8\r"}));
  EXPECT_NEAR(Module().SetPoint(), -300.0, 1e-9);
}

TEST_F(CommandsTest, NoReplyCostsEachFrameFivePollsAndAReadTimeOut) {
  Connect("silent");
  State().highLimit = 120.0;
  State().lowLimitValid = true;
  const double start = clock->NowMs();
  Controller().SendSetPoint(20.0);
  EXPECT_EQ(TakeWrites().size(), 2u);
  // Per frame: 5 waits of 100 ms, then a read that times out after 200 ms.
  EXPECT_EQ(clock->NowMs() - start, 2 * (500 + 200));
  int queries = 0;
  for (const DriverCall& c : Driver().calls) queries += c.name == "FT_GetQueueStatus";
  EXPECT_EQ(queries, 2 * 6);
}

TEST_F(CommandsTest, AFailingQueueQueryReadsAtOnce) {
  State().highLimit = 120.0;
  // When the queue query fails, the send reads at once instead of waiting 100 ms.
  Driver().forced["FT_GetQueueStatus"] = FT_IO_ERROR;
  const double start = clock->NowMs();
  Controller().SendSetPoint(20.0);
  const auto& calls = Driver().calls;
  EXPECT_EQ(calls[calls.size() - 2].name, "FT_GetQueueStatus");
  EXPECT_EQ(calls.back().name, "FT_Read");
  EXPECT_LT(clock->NowMs() - start, 100.0);  // no 100 ms wait, the reply came meanwhile
}

TEST_F(CommandsTest, StopSendsBothChannelsAHundredMillisecondsApartUnlessInDemoMode) {
  Controller().StopControl();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write *Z02", "Write #Z02",
                                               "PurgeTx", "PurgeRx"}));
  const auto& calls = Driver().calls;
  // Driver times are in microseconds, so 100000 is the 100 ms pause.
  EXPECT_EQ(calls[3].atUs - calls[2].atUs, 100000u);
  EXPECT_EQ(calls[4].atUs - calls[3].atUs, 100000u);

  Driver().calls.clear();
  // Demo mode skips the stop entirely: not even a purge reaches the driver.
  State().demoMode = true;
  Controller().StopControl();
  EXPECT_TRUE(Driver().calls.empty());
}

}  // namespace
