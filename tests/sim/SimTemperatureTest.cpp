// How the simulated module's temperature misbehaves for the alarms to catch:
// an overshooting step, a load it cannot move, a drift away and back, a stuck
// reading, and the reading noise's bound. Everything runs on a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "d2xx/sim/SimModule.h"
#include "tests/sim/SimFixture.h"

namespace {

using simtest::kSerial;
using simtest::SimTest;

constexpr double kStartC = 21.0;  // the module's default starting temperature

double Reading(const std::string& reply) {
  EXPECT_EQ(reply.size(), reply[3] == '-' ? 10u : 9u) << reply;
  return std::stod(reply.substr(3, reply.size() - 4));
}

// --- Overshoot --------------------------------------------------------------

struct StepCase {
  const char* setting;
  const char* frame;  // the set point's frame
  double targetC;
  double overshoot;  // as a fraction of the step
  double tauS;
  const char* peakReply;  // what a reading at the peak answers
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.setting;
}

class StepTable : public SimTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTable, OvershootsByItsFractionOfTheStepThenSettles) {
  const StepCase& c = GetParam();
  Start(std::string("noise=0,") + c.setting);
  Send(c.frame);
  const double step = c.targetC - kStartC;
  const double sign = step > 0 ? 1 : -1;
  double peak = -1e9, peakS = 0, worstAfterSettling = 0;
  for (double t = 0; t <= 10 * c.tauS; t += 0.01) {
    const double past = sign * (module->Temperature(1) - c.targetC);
    if (past > peak) {
      peak = past;
      peakS = t;
    }
    if (t >= 5 * c.tauS) worstAfterSettling = std::max(worstAfterSettling, std::abs(past));
    clock.AdvanceMs(10);
  }
  EXPECT_NEAR(peak, c.overshoot * std::abs(step), 1e-3);
  if (c.overshoot > 0) {
    // The first peak of a step from rest comes at tau * ln(1/F).
    EXPECT_NEAR(peakS, c.tauS * -std::log(c.overshoot), 0.02);
  }
  EXPECT_LT(worstAfterSettling, 0.01 * std::abs(step)) << "settled within five tau";

  // The bytes a reading at the peak gets.
  Start(std::string("noise=0,") + c.setting);
  Send(c.frame);
  clock.AdvanceMs(c.overshoot > 0 ? c.tauS * -std::log(c.overshoot) * 1000 : 10 * c.tauS * 1000);
  EXPECT_EQ(Drain(), "P01\r");
  EXPECT_EQ(Exchange("*X01\r"), c.peakReply);
}

INSTANTIATE_TEST_SUITE_P(
    Temperature, StepTable,
    ::testing::Values(StepCase{"overshoot=0.2,tau=10", "*P0120012C\r", 30.0, 0.2, 10, "X01 31.8\r"},
                      StepCase{"overshoot=0.5,tau=20", "*P01A00014\r", 3.0, 0.5, 20, "X01-006.0\r"},
                      StepCase{"overshoot=0.05,tau=4", "*P01200096\r", 20.0, 0.05, 4, "X01 20.0\r"},
                      StepCase{"overshoot=0.9,tau=2", "*P0120012C\r", 30.0, 0.9, 2, "X01 38.1\r"},
                      // No overshoot: the plain lag never passes the set point.
                      StepCase{"tau=10", "*P0120012C\r", 30.0, 0.0, 10, "X01 30.0\r"}));

// The response carries its rate across a set point: the program sends the
// same set point again (a Set pressed twice), and the curve goes on as if
// nothing had come.
TEST_F(SimTest, TheSameSetPointAgainLeavesTheOvershootingCurveAlone) {
  std::vector<double> runs[2];
  for (int resend = 0; resend < 2; ++resend) {
    Start("noise=0,overshoot=0.3,tau=10");
    Send("*P0120012C\r");
    clock.AdvanceMs(7'000);  // on the way up, moving fast
    if (resend) Send("*P0120012C\r");
    for (int i = 0; i < 60; ++i) {
      runs[resend].push_back(module->Temperature(1));
      clock.AdvanceMs(500);
    }
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_NEAR(runs[0][i], runs[1][i], 1e-9) << i;
}

// A stop lets the load relax with the lag alone: no controller, no swing.
TEST_F(SimTest, AStopRelaxesWithoutOvershoot) {
  Start("noise=0,overshoot=0.5,tau=10");
  Send("*P0120012C\r");  // 30.0
  clock.AdvanceMs(200'000);
  Send("*Z02\r");
  double lowest = 1e9;
  for (int i = 0; i < 1000; ++i, clock.AdvanceMs(100)) {
    lowest = std::min(lowest, module->Temperature(1));
  }
  EXPECT_GE(lowest, kStartC);
  EXPECT_NEAR(lowest, kStartC, 1e-3);
}

// --- A load the controller cannot move ----------------------------------------

struct LevelCase {
  const char* setting;
  const char* sensor1;
  const char* sensor2;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.setting;
}

class LevelTable : public SimTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTable, HoldsWhateverTheSetPoint) {
  Start(std::string("noise=0,dual,tau=5,") + GetParam().setting);
  const auto expectLevel = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Exchange("*X01\r"), GetParam().sensor1);
    EXPECT_EQ(Exchange("#X01\r"), GetParam().sensor2);
  };
  expectLevel("before any set point");
  for (const char* frame : {"*P0120012C\r", "*P01A00096\r"}) {  // 30.0, -10.0
    EXPECT_EQ(Exchange(frame), "P01\r");
    clock.AdvanceMs(3'000);
    expectLevel(frame);
    clock.AdvanceMs(600'000);
    expectLevel(frame);
  }
  Send("*Z02\r");
  clock.AdvanceMs(600'000);
  expectLevel("after a stop");
}

INSTANTIATE_TEST_SUITE_P(
    Temperature, LevelTable,
    ::testing::Values(LevelCase{"level=35.5", "X01 35.5\r", "X01 35.2\r"},
                      LevelCase{"level=-3,temp=50", "X01-003.0\r", "X01-003.3\r"},
                      LevelCase{"level=21.7,overshoot=0.5", "X01 21.7\r", "X01 21.4\r"}));

// --- Reading noise ------------------------------------------------------------

struct NoiseCase {
  const char* setting;
  double levelC;
  double amplitudeC;
  double boundC;  // the furthest a reading may be from the level
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
  *os << c.setting;
}

class NoiseTable : public SimTest, public ::testing::WithParamInterface<NoiseCase> {};

// The amplitude is a bound: no reading beyond it (nor, for a level off the
// tenths, beyond it and the tenth's rounding), and the readings spread over
// most of it.
TEST_P(NoiseTable, ReadingsSpreadOverTheAmplitudeAndNeverBeyond) {
  const NoiseCase& c = GetParam();
  Start(c.setting);
  double low = 1e9, high = -1e9;
  for (int i = 0; i < 300; ++i) {
    const double v = Reading(Exchange("*X01\r", 2000));
    EXPECT_LE(std::abs(v - c.levelC), c.boundC + 1e-9) << i;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_LT(low, c.levelC - 0.7 * c.amplitudeC);
  EXPECT_GT(high, c.levelC + 0.7 * c.amplitudeC);
}

INSTANTIATE_TEST_SUITE_P(Temperature, NoiseTable,
                         ::testing::Values(NoiseCase{"level=25,noise=0.3", 25, 0.3, 0.3},
                                           NoiseCase{"level=-5,noise=1", -5, 1.0, 1.0},
                                           NoiseCase{"noise=0.3", kStartC, 0.3, 0.3},
                                           NoiseCase{"level=80,noise=2.5", 80, 2.5, 2.5},
                                           NoiseCase{"level=30.04,noise=0.2", 30.04, 0.2, 0.25}));

// --- Drift ------------------------------------------------------------------

struct DriftCase {
  const char* setting;
  const char* setPointFrame;                        // sent at the open; "" for none
  std::vector<std::pair<double, double>> expected;  // seconds after the open, degrees
};

void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << c.setting;
}

class DriftTable : public SimTest, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(DriftTable, MovesAwayAtItsRateThenComesBack) {
  const DriftCase& c = GetParam();
  Start(std::string("noise=0,dual,") + c.setting);
  if (*c.setPointFrame) Send(c.setPointFrame);
  for (const auto& [seconds, degrees] : c.expected) {
    clock.now = openedAt + static_cast<uint64_t>(std::llround(seconds * 1e6));
    EXPECT_NEAR(module->Temperature(1), degrees, 1e-6) << seconds << " s";
    EXPECT_NEAR(module->Temperature(2), degrees - 0.3, 1e-6) << seconds << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Temperature, DriftTable,
    ::testing::Values(
        DriftCase{"tau=20,drift=1.5,driftat=10,driftfor=60",
                  "",
                  {{0, 21.0},
                   {10, 21.0},
                   {30, 21.5},
                   {70, 22.5},
                   {90, 21 + 1.5 * std::exp(-1.0)},
                   {130, 21 + 1.5 * std::exp(-3.0)}}},
        // Down and for ever, from the open.
        DriftCase{"drift=-2", "", {{0, 21.0}, {60, 19.0}, {600, 1.0}, {3600, -99.0}}},
        // Away from a set point the controller holds.
        DriftCase{"tau=2,drift=0.6,driftat=100,driftfor=30",
                  "*P0120012C\r",
                  {{100, 30.0}, {110, 30.1}, {130, 30.3}, {132, 30 + 0.3 * std::exp(-1.0)}}},
        // Over a load the controller cannot move, and with no lag to bring it back.
        DriftCase{"level=40,tau=0,drift=-3,driftat=5,driftfor=20",
                  "",
                  {{5, 40.0}, {15, 39.5}, {25, 39.0}, {25.001, 40.0}}}));

TEST_F(SimTest, DriftIsReadOnTheWire) {
  Start("noise=0,drift=-1.2,driftat=1");
  clock.AdvanceMs(61'000);
  EXPECT_EQ(Exchange("*X01\r"), "X01 19.8\r");
}

// --- Stuck reading ------------------------------------------------------------

struct StuckCase {
  const char* setting;
  double stuckS;
  const char* query;
};

void PrintTo(const StuckCase& c, std::ostream* os) {
  *os << c.setting;
}

class StuckTable : public SimTest, public ::testing::WithParamInterface<StuckCase> {};

// Readings every 700 ms, with a set point that moves the temperature a long
// way once the reading is stuck: every reply sent from then on is the last
// one sent before (or, with none before, the first one after), byte for byte.
TEST_P(StuckTable, RepeatsTheLastReplySentByteForByte) {
  const StuckCase& c = GetParam();
  Start(std::string("noise=0.3,tau=2,") + c.setting);
  const uint64_t stuckAt = openedAt + static_cast<uint64_t>(c.stuckS * 1e6);
  std::vector<std::string> before, after;
  for (int i = 0; i < 30; ++i) {
    if (i == 15) Send("*P0120012C\r");  // 30.0; the reply arrives with the next
    const bool stuck = clock.now >= stuckAt;
    const std::string reply = Exchange(c.query, 700);
    const size_t echo = reply.rfind("P01\r", 0) == 0 ? 4 : reply.rfind("P01", 0) == 0 ? 3 : 0;
    if (reply.size() > echo) (stuck ? after : before).push_back(reply.substr(echo));
  }
  EXPECT_NEAR(module->Temperature(1), 30.0, 1.0) << "the temperature itself moved";
  ASSERT_FALSE(after.empty());
  const std::string repeated = before.empty() ? after.front() : before.back();
  for (const std::string& reply : after) EXPECT_EQ(reply, repeated);
  if (before.size() > 1) {
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const std::string& r) {
      return r != before.front();
    })) << "readings vary until they stick";
  }
}

INSTANTIATE_TEST_SUITE_P(Temperature, StuckTable,
                         ::testing::Values(StuckCase{"stuck=5", 5, "*X01\r"},
                                           StuckCase{"stuck=5,dual", 5, "#X01\r"},
                                           StuckCase{"stuck=5,flaky", 5, "*X01\r"},
                                           StuckCase{"stuck=0", 0, "*X01\r"},
                                           StuckCase{"stuck=12.5", 12.5, "*X01\r"}));

// Each sensor sticks at its own last reply.
TEST_F(SimTest, EachSensorSticksAtItsOwnReply) {
  Start("noise=0,dual,stuck=1,temp=-4.5");
  EXPECT_EQ(Exchange("*X01\r"), "X01-004.5\r");
  EXPECT_EQ(Exchange("#X01\r"), "X01-004.8\r");
  clock.AdvanceMs(2'000);
  EXPECT_EQ(Exchange("*P0120012C\r"), "P01\r");
  clock.AdvanceMs(600'000);
  EXPECT_EQ(Exchange("*X01\r"), "X01-004.5\r");
  EXPECT_EQ(Exchange("#X01\r"), "X01-004.8\r");
}

// "drift" and "stuck" count from the bridge's first open, not from when the
// library was loaded.
TEST_F(SimTest, DriftAndStuckCountFromTheFirstOpen) {
  module = std::make_unique<sim::Module>(sim::ParseBehaviour("noise=0,drift=6,driftat=5,stuck=20"),
                                         clock);
  clock.AdvanceMs(30'000);
  ASSERT_EQ(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
  ASSERT_EQ(module->SetTimeouts(handle, 200, 200), FT_OK);
  EXPECT_DOUBLE_EQ(module->Temperature(1), 21.0);
  clock.AdvanceMs(10'000);
  EXPECT_NEAR(module->Temperature(1), 21.5, 1e-9);
  EXPECT_EQ(Exchange("*X01\r"), "X01 21.5\r");
  clock.AdvanceMs(20'000);
  EXPECT_EQ(Exchange("*X01\r"), "X01 21.5\r");                   // stuck since 20 s after the open
  EXPECT_NEAR(module->Temperature(1), 21.0 + 0.1 * 25.4, 1e-9);  // the model moves on
}

}  // namespace
