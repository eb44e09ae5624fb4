// The alarms' proof: scripted runs of a module on a clock the test drives,
// one refresh every 2 s as the program reads, each with the exact alarm
// events it must produce.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "alarms/AlarmEngine.h"

namespace alarms {
namespace {

constexpr int64_t kStartMs = 1792879200000;  // any instant; times below count from it
constexpr int kRefreshS = 2;

// An event as the table writes it: seconds from the start of the run.
struct Seen {
  EventType type;
  Kind kind;
  int sensor;
  double atS;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& e) {
  return out << EventWord(e.type).toStdString() << ' ' << KindWord(e.kind).toStdString() << " #"
             << e.sensor << " at " << e.atS << " s";
}

class Recorder final : public AlarmListener {
 public:
  void OnAlarmEvent(const AlarmEvent& e) override {
    seen.push_back({e.type, e.kind, e.sensor, static_cast<double>(e.timeMs - kStartMs) / 1000});
  }
  std::vector<Seen> seen;
};

// Plays a module: the refresh's readings, the controller's lost and back,
// the operator's Set. Each refresh reads, then lets time pass to the next.
class Script {
 public:
  explicit Script(AlarmEngine& engine) : engine_(engine) {}

  double NowS() const { return static_cast<double>(nowMs_ - kStartMs) / 1000; }
  AlarmEngine& Engine() { return engine_; }

  // The operator presses Set and the set point goes out.
  void Set(double celsius) {
    engine_.OnOperatorSet(nowMs_);
    engine_.OnSetPointSent(celsius, nowMs_);
  }
  void Acknowledge(Kind kind, int sensor) {
    EXPECT_TRUE(engine_.Acknowledge(kind, sensor, nowMs_));
  }
  // Refreshes for `seconds`, sensor 1 reading `value(s)`, s the seconds
  // since this call.
  void Read(int seconds, const std::function<double(double)>& value) {
    const int64_t from = nowMs_;
    for (int i = 0; i < seconds / kRefreshS; ++i) {
      Refresh(value(static_cast<double>(nowMs_ - from) / 1000));
    }
  }
  void Hold(int seconds, double celsius) {
    Read(seconds, [celsius](double) { return celsius; });
  }
  // The bridge pulled out: no byte comes for `seconds`.
  void Pulled(int seconds) {
    for (int i = 0; i < seconds / kRefreshS; ++i) Refresh(std::nullopt);
  }

  void Refresh(std::optional<double> celsius) {
    const bool whole = celsius.has_value();
    engine_.OnReading(1, celsius, whole, nowMs_);
    if (!whole && !lost_) engine_.OnModuleLost(nowMs_);
    if (whole && lost_) engine_.OnModuleBack(nowMs_);
    lost_ = !whole;
    engine_.Advance(nowMs_);
    nowMs_ += kRefreshS * 1000;
  }

 private:
  AlarmEngine& engine_;
  int64_t nowMs_ = kStartMs;
  bool lost_ = false;
};

// The settings of the proof: a 1.0 °C band, the 0.5 °C deadband the noise
// case names, a minute's hold, half a minute to clear, ten minutes to reach.
AlarmSettings ProofSettings() {
  AlarmSettings s;
  s.enabled = true;
  s.bandC = 1.0;
  s.deadbandC = 0.5;
  s.holdMs = 60000;
  s.clearMs = 30000;
  s.reachMs = 600000;
  s.lostAfterMs = 30000;
  s.limitHighC = 45.0;
  return s;
}

// A step from 20 to 30 °C as a loop tuned a little soft answers it: up in
// about a minute and a half, 1.2 °C over for 42 s, settled in five minutes.
double StepAnswer(double s) {
  constexpr double kTau = 70, kPeriod = 300;
  const double w = 2 * M_PI / kPeriod;
  return 30 - 10 * std::exp(-s / kTau) * (std::cos(w * s) + std::sin(w * s) / (w * kTau));
}

// Noise of ±0.3 °C: a fixed sequence, so that each run is the same.
double Noise(double s) {
  static constexpr double kPattern[] = {0.3, -0.1, 0.2, -0.3, 0.1, -0.2, 0.0, 0.25, -0.25, 0.15};
  return kPattern[static_cast<int>(s / kRefreshS) % 10];
}

// Noise of ±0.3 °C that wanders: minutes on either side of its middle.
double Wander(double s) {
  return 0.3 * (0.7 * std::sin(2 * M_PI * s / 150) + 0.3 * std::sin(2 * M_PI * s / 37));
}

// Settled on 20 °C with the deviation armed: two minutes in the band.
void Settled(Script& s) {
  s.Set(20.0);
  s.Hold(120, 20.0);
}

struct ProofCase {
  const char* name;
  std::function<void(Script&)> play;
  std::vector<Seen> events;
  std::function<void(AlarmSettings&)> settings = nullptr;
};

using E = EventType;
using K = Kind;

const ProofCase kCases[] = {
    {"StepWithOvershootAndSettling",
     [](Script& s) {
       Settled(s);
       s.Set(30.0);
       s.Read(900, StepAnswer);
     },
     {}},
    {"NoiseAtTheBandsEdgeReadingToReading",
     // Never out for the hold time: nothing.
     [](Script& s) {
       Settled(s);
       s.Read(600, [](double t) { return 21.0 + Noise(t); });
       s.Hold(120, 20.0);
     },
     {}},
    {"NoiseAtTheBandsEdgeWandering",
     // Minutes in and out of the band by turns: one raise, and one clear
     // only once the reading is back (without the deadband: 16 events).
     [](Script& s) {
       Settled(s);                                               // 0..120
       s.Read(1200, [](double t) { return 21.0 + Wander(t); });  // 120..1320
       s.Hold(120, 20.0);                                        // 1320..1440
     },
     {{E::Raise, K::Deviation, 1, 182}, {E::Clear, K::Deviation, 1, 1350}}},
    {"SlowDriftOutOfTheBand",
     // 0.007 °C/s from 120 s: past the band's edge at 262.9 s, first seen
     // out at 264 s, raised one hold later; back at 400 s, cleared 30 s on.
     [](Script& s) {
       Settled(s);
       s.Read(280, [](double t) { return 20.0 + 0.007 * t; });
       s.Hold(120, 20.2);
     },
     {{E::Raise, K::Deviation, 1, 324}, {E::Clear, K::Deviation, 1, 430}}},
    {"BridgePulledOutAndPluggedBack",
     // The last whole reading at 118 s; lost 30 s later; back at 200 s with
     // the notice; lost cleared 30 s on; Set at 300 s ends the notice.
     [](Script& s) {
       Settled(s);
       s.Pulled(80);       // 120..200
       s.Hold(100, 20.0);  // 200..300
       s.Set(20.0);
       s.Hold(20, 20.0);
     },
     {{E::Raise, K::Lost, 0, 148},
      {E::Raise, K::Back, 0, 200},
      {E::Clear, K::Lost, 0, 230},
      {E::Clear, K::Back, 0, 300}}},
    {"BandNeverReached",
     // A heater too weak for 40 °C: stuck at 35 °C. Raised at the reach
     // time, and no deviation on top of it.
     [](Script& s) {
       Settled(s);
       s.Set(40.0);
       s.Read(900, [](double t) { return std::min(35.0, 20.0 + 0.1 * t); });
     },
     {{E::Raise, K::BandNotReached, 1, 720}}},
    {"Acknowledged",
     [](Script& s) {
       Settled(s);
       s.Hold(80, 22.0);  // raised at 180 s
       s.Acknowledge(K::Deviation, 1);
       s.Hold(120, 22.0);
       const auto active = s.Engine().Active();
       ASSERT_EQ(active.size(), 1u);
       EXPECT_TRUE(active[0].acknowledged);
       s.Hold(60, 20.0);  // back at 320 s, cleared at 350 s
       EXPECT_FALSE(s.Engine().AnyActive());
     },
     {{E::Raise, K::Deviation, 1, 180},
      {E::Acknowledge, K::Deviation, 1, 200},
      {E::Clear, K::Deviation, 1, 350}}},
    {"HighLimitHeldAndASpikeNot",
     // A 10 s spike over the high limit raises nothing; 80 s over does.
     [](Script& s) {
       Settled(s);
       s.Set(44.0);
       s.Read(300, [](double t) { return std::min(44.0, 20.0 + 0.5 * t); });  // 120..420
       s.Hold(10, 45.5);                                                      // 420..430
       s.Hold(60, 44.0);                                                      // 430..490
       s.Hold(80, 45.5);                                                      // 490..570
       s.Hold(60, 44.0);                                                      // 570..630
     },
     {{E::Raise, K::LimitHigh, 1, 550},
      {E::Raise, K::Deviation, 1, 550},
      {E::Clear, K::LimitHigh, 1, 600},
      {E::Clear, K::Deviation, 1, 600}}},
    {"NoSettingsNoAlarms",
     [](Script& s) {
       s.Set(20.0);
       s.Hold(60, 25.0);
       s.Pulled(120);
       s.Hold(60, 80.0);
       s.Engine().OnSetPointNotReached(kStartMs + 300000);
     },
     {},
     [](AlarmSettings& a) { a = AlarmSettings{}; }},
};

class Proof : public testing::TestWithParam<ProofCase> {};

TEST_P(Proof, ProducesExactlyItsEvents) {
  const ProofCase& c = GetParam();
  AlarmSettings settings = ProofSettings();
  if (c.settings) c.settings(settings);
  AlarmEngine engine(settings);
  Recorder recorder;
  engine.AddListener(&recorder);
  Script script(engine);
  c.play(script);
  EXPECT_EQ(recorder.seen, c.events);
}

INSTANTIATE_TEST_SUITE_P(Alarms, Proof, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProofCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace alarms
