// The engine's edges that the proof's runs do not reach: set points of the
// same value, a second sensor, readings that are not whole, the module lost
// with no reading at all, settings changed while alarms are active.
#include <gtest/gtest.h>

#include <vector>

#include "alarms/AlarmEngine.h"

namespace alarms {
namespace {

class Events final : public AlarmListener {
 public:
  void OnAlarmEvent(const AlarmEvent& e) override { seen.push_back(e); }
  // "raise deviation 1 @12" for each event, in order.
  std::vector<std::string> Words() const {
    std::vector<std::string> out;
    for (const AlarmEvent& e : seen) {
      out.push_back(QStringLiteral("%1 %2 %3 @%4")
                        .arg(EventWord(e.type), KindWord(e.kind))
                        .arg(e.sensor)
                        .arg(static_cast<double>(e.timeMs) / 1000)
                        .toStdString());
    }
    return out;
  }
  std::vector<AlarmEvent> seen;
};

using Words = std::vector<std::string>;

class EngineTest : public testing::Test {
 protected:
  EngineTest() {
    settings_.enabled = true;
    settings_.bandC = 1.0;
    settings_.deadbandC = 0.5;
    settings_.holdMs = 10000;
    settings_.clearMs = 10000;
    settings_.reachMs = 100000;
    settings_.lostAfterMs = 20000;
    engine_.SetSettings(settings_, 0);
    engine_.AddListener(&events_);
  }
  static int64_t S(double seconds) { return static_cast<int64_t>(seconds * 1000); }
  // Readings of both sensors every 2 s from `from` to before `to` seconds.
  void Read(double from, double to, std::optional<double> one, std::optional<double> two = {},
            bool whole = true) {
    for (double t = from; t < to; t += 2) {
      engine_.OnReading(1, one, whole, S(t));
      if (two) engine_.OnReading(2, two, whole, S(t));
      engine_.Advance(S(t));
    }
  }

  AlarmSettings settings_;
  AlarmEngine engine_;
  Events events_;
};

TEST_F(EngineTest, SameSetPointKeepsTheArmingAndANewOneDisarmsAndClears) {
  engine_.OnSetPointSent(20.0, S(0));
  Read(0, 10, 20.0);
  Read(10, 30, 22.0);                    // raised at 20 s
  engine_.OnSetPointSent(20.04, S(30));  // the same set point at one decimal
  Read(30, 34, 22.0);
  engine_.OnSetPointSent(25.0, S(34));  // a new one: warming up is no alarm
  Read(34, 60, 22.0);
  EXPECT_EQ(events_.Words(), (Words{"raise deviation 1 @20", "clear deviation 1 @34"}));
}

TEST_F(EngineTest, EachSensorHasItsOwnAlarms) {
  engine_.OnSetPointSent(20.0, S(0));
  Read(0, 10, 20.0, 20.0);
  Read(10, 40, 20.0, 18.5);
  Read(40, 60, 20.0, 20.0);
  EXPECT_EQ(events_.Words(), (Words{"raise deviation 2 @20", "clear deviation 2 @50"}));
}

TEST_F(EngineTest, ReadingsNotWholeOrWithoutValueDecideNothingButLost) {
  engine_.OnSetPointSent(20.0, S(0));
  Read(0, 10, 20.0);
  // A reply that is not whole carries a stale field: never used.
  Read(10, 18, 30.0, std::nullopt, false);
  // An open sensor: the module answers, so it is not lost either.
  Read(18, 80, std::nullopt);
  EXPECT_EQ(events_.Words(), Words{});
}

TEST_F(EngineTest, LostWithoutAnyReadingAndClearedOnlyByReadingsAfterIt) {
  Read(0, 10, 20.0);
  // No reading at all comes (the refresh itself is held up): time alone.
  engine_.Advance(S(27));
  EXPECT_EQ(engine_.NextDueMs(), S(28));
  engine_.Advance(S(28));
  engine_.Advance(S(100));  // whole readings from before the loss clear nothing
  Read(100, 120, 20.0);
  EXPECT_EQ(events_.Words(), (Words{"raise lost 0 @28", "clear lost 0 @110"}));
}

TEST_F(EngineTest, ReachTimePassingWhileLostIsDecidedByTheFirstReadingBack) {
  for (double back : {20.5, 25.0}) {
    AlarmEngine engine(settings_);
    Events events;
    engine.AddListener(&events);
    engine.OnSetPointSent(20.0, 0);
    engine.OnReading(1, 10.0, true, 0);
    engine.OnModuleLost(S(90));
    engine.Advance(S(150));  // past the reach time, module lost: undecided
    engine.OnReading(1, back, true, S(160));
    engine.OnModuleBack(S(160));
    const Words want = back == 20.5 ? Words{"raise lost 0 @150", "raise back 0 @160"}
                                    : Words{"raise lost 0 @150", "raise band_not_reached 1 @160",
                                            "raise back 0 @160"};
    EXPECT_EQ(events.Words(), want) << back;
  }
}

TEST_F(EngineTest, SetPointNotReachedAndTheNoticeEndWithASetPointOrDismissal) {
  engine_.OnSetPointNotReached(S(1));
  engine_.OnSetPointNotReached(S(2));  // still the same fault
  engine_.OnSetPointSent(20.0, S(3));
  engine_.OnModuleBack(S(4));  // never lost: no notice
  engine_.OnModuleLost(S(5));
  engine_.OnModuleBack(S(6));
  EXPECT_FALSE(engine_.Acknowledge(Kind::Lost, kNoSensor, S(7)));
  EXPECT_EQ(engine_.AcknowledgeAll(S(7)), 1);
  EXPECT_EQ(engine_.AcknowledgeAll(S(8)), 0);
  EXPECT_TRUE(engine_.DismissBack(S(9)));
  EXPECT_FALSE(engine_.DismissBack(S(10)));
  EXPECT_EQ(events_.Words(),
            (Words{"raise set_not_reached 0 @1", "clear set_not_reached 0 @3", "raise back 0 @6",
                   "acknowledge back 0 @7", "clear back 0 @9"}));
}

TEST_F(EngineTest, KindsTurnedOffClearAndTimeNeverGoesBack) {
  settings_.limitLowC = 5.0;
  engine_.SetSettings(settings_, 0);
  engine_.OnSetPointSent(20.0, S(0));
  Read(0, 10, 20.0);
  Read(10, 30, 3.0);  // deviation and low limit at 20 s
  settings_.deviation = false;
  engine_.SetSettings(settings_, S(25));  // before the last reading: taken as 28 s
  settings_.enabled = false;
  engine_.SetSettings(settings_, S(31));
  Read(31, 60, 3.0);
  EXPECT_FALSE(engine_.AnyActive());
  EXPECT_EQ(events_.Words(), (Words{"raise limit_low 1 @20", "raise deviation 1 @20",
                                    "clear deviation 1 @28", "clear limit_low 1 @31"}));
}

TEST_F(EngineTest, AListenerRemovedHearsNoMore) {
  Events other;
  engine_.AddListener(&other);
  engine_.AddListener(&other);
  engine_.OnSetPointNotReached(S(1));
  engine_.RemoveListener(&other);
  engine_.OnSetPointSent(20.0, S(2));
  EXPECT_EQ(other.seen.size(), 1u);
  EXPECT_EQ(events_.seen.size(), 2u);
}

// A set-point program's guard is raised and cleared by the program alone,
// with alarms off too, and settings changed do not clear it.
TEST(ProgramGuard, IsRaisedWhateverTheSettingsSay) {
  AlarmEngine engine;  // alarms off
  Events events;
  engine.AddListener(&events);
  engine.RaiseProgramGuard(31.0, 37.0, 1000);
  engine.RaiseProgramGuard(30.0, 37.0, 2000);
  engine.SetSettings(AlarmSettings{}, 3000);
  ASSERT_EQ(engine.Active().size(), 1u);
  EXPECT_EQ(engine.Active()[0].reference, 37.0);
  EXPECT_EQ(AlarmSentence(events.seen[0]),
            QStringLiteral("Sensor 1 reads 31.0 °C; the program's planned set point is 37.0 °C."));
  engine.ClearProgramGuard(4000);
  EXPECT_EQ(events.Words(), (Words{"raise program_guard 1 @1", "clear program_guard 1 @4"}));
  EXPECT_EQ(KindFromWord(QStringLiteral("program_guard")), Kind::ProgramGuard);
}

// A program's hold that did not reach its band raises sensor 1's band
// alarm with alarms off too, once, and the program clears it.
TEST(ProgramBand, IsRaisedByTheProgramWhateverTheSettingsSay) {
  AlarmEngine engine;  // alarms off
  Events events;
  engine.AddListener(&events);
  engine.RaiseProgramBand(20.0, 30.0, 1000);
  engine.RaiseProgramBand(21.0, 30.0, 2000);
  ASSERT_EQ(engine.Active().size(), 1u);
  EXPECT_EQ(engine.Active()[0].kind, Kind::BandNotReached);
  EXPECT_EQ(engine.Active()[0].reference, 30.0);
  engine.ClearProgramBand(3000);
  engine.ClearProgramBand(4000);
  EXPECT_EQ(events.Words(), (Words{"raise band_not_reached 1 @1", "clear band_not_reached 1 @3"}));
}

}  // namespace
}  // namespace alarms
