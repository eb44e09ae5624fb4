// The runner on a clock the test drives, with readings the test gives and a
// host that records what was sent and told.
#include <gtest/gtest.h>
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "programs/Runner.h"

namespace programs {
namespace {

using State = controller::SensorReading::State;

class DrivenClock : public Clock {
 public:
  int64_t MonotonicMs() override { return mono; }
  int64_t WallMs() override { return wall; }
  int64_t mono = 5'000'000;
  int64_t wall = 1'790'000'000'000;
};

struct Sent {
  int64_t atS;  // seconds since the test's start
  int step;
  double celsius;
  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
  *os << "{" << s.atS << "s, step " << s.step << ", " << s.celsius << "}";
}

class Host : public RunnerHost {
 public:
  explicit Host(DrivenClock& clock) : clock_(clock) {}
  bool SetFree() override { return free; }
  void SendSetPoint(const QString& program, int step, double celsius) override {
    EXPECT_FALSE(program.isEmpty());
    sent.push_back({(clock_.mono - startMono) / 1000, step, celsius});
    if (runner) runner->SetDone(true, celsius);
    setPoint = celsius;
  }
  void SendLastSetPoint(const QString& program, int step, double celsius) override {
    EXPECT_FALSE(program.isEmpty());
    sent.push_back({(clock_.mono - startMono) / 1000, step, celsius});
    ++lastWords;
    if (holdLastWord) return;  // the test answers
    if (!lastWordOut) {
      if (runner) runner->LastSetDone(false, QStringLiteral("Quorvin is closing"));
      return;
    }
    if (runner) runner->LastSetDone(true, {});
    setPoint = celsius;
  }
  void StopModule() override { ++stops; }
  void Tell(const Event& event) override { events.push_back(event); }

  std::vector<QString> Texts(Event::Kind kind) const {
    std::vector<QString> texts;
    for (const Event& e : events)
      if (e.kind == kind) texts.push_back(e.text);
    return texts;
  }

  Runner* runner = nullptr;
  bool free = true;
  int64_t startMono = 0;
  std::vector<Sent> sent;
  std::vector<Event> events;
  int stops = 0;
  int lastWords = 0;
  bool lastWordOut = true;    // whether the end's or abort's set point goes out
  bool holdLastWord = false;  // its answer is the test's to give
  std::optional<double> setPoint;

 private:
  DrivenClock& clock_;
};

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    host.startMono = clock.mono;
    MakeRunner();
  }
  QString StatePath() const { return QDir(dir.path()).filePath(QStringLiteral("program.json")); }
  void MakeRunner() {
    RunnerSettings settings;
    settings.guardHoldMs = 60'000;
    runner = std::make_unique<Runner>(host, clock, StatePath(), settings);
    runner->SetLimits(controller::ModuleLimits{-40.0, 120.0});
    host.runner = runner.get();
  }
  Plan PlanOf(const char* text, const char* name = "p") {
    const Parsed parsed = ParseProgram(QString::fromLatin1(name), QByteArray(text));
    EXPECT_TRUE(parsed.plan) << parsed.fault.Text().toStdString();
    return parsed.plan.value_or(Plan{});
  }
  void StartPlan(const char* text) {
    QString why;
    ASSERT_TRUE(runner->Start(PlanOf(text), {}, &why)) << why.toStdString();
  }
  // One reading of sensor 1: the plant's temperature, or `state`.
  void Read() {
    controller::SensorReading reading{1, state, std::nullopt, true, {}, clock.wall};
    if (state == State::Reading) reading.celsius = Temperature();
    runner->OnReading(reading);
  }
  double Temperature() const {
    if (follow && host.setPoint) return *host.setPoint + offset;
    return temperature;
  }
  // Each second: the clocks move, every second second sensor 1 is read,
  // and the runner ticks.
  void RunFor(int64_t seconds) {
    for (int64_t i = 0; i < seconds; ++i) {
      clock.mono += 1000;
      clock.wall += 1000;
      if (((clock.mono - host.startMono) / 1000) % 2 == 0) Read();
      runner->Tick();
    }
  }
  int64_t Now() const { return (clock.mono - host.startMono) / 1000; }

  QTemporaryDir dir;
  DrivenClock clock;
  Host host{clock};
  std::unique_ptr<Runner> runner;
  // The plant: a fixed temperature, or the set point last sent (plus an
  // offset).
  double temperature = 20.0;
  bool follow = false;
  double offset = 0.0;
  State state = State::Reading;
};

// Three steps from 20 °C: a ramp in a time, a hold, a ramp at a rate; then
// the end's set point. Every set point and its second.
TEST_F(RunnerTest, ThreeStepsSendTheirExactSetPointsAtTheirTimes) {
  Read();
  follow = true;
  StartPlan("ramp 25.0 in 1min\nhold 25.0 for 2min\nramp 22.0 at 6.0/min\nend set 20.0\n");
  RunFor(400);
  // The ramp: a tenth that changed, at most every 10 s, its target last
  // (the step ends once it went out, at 60 s). The hold counts from there
  // (24.1 °C is inside the default band of 25.0 ± 1.0) for 120 s; the
  // second ramp starts from the reading, 25.0 °C, at 180 s and its tenth
  // changes a second later; its 22.0 is due at 210 s but waits for the 10 s
  // since 201 s; then, at the next tick, the end's 20.0: a program's last
  // word waits for no gap.
  const std::vector<Sent> expected{
      {0, 1, 20.0},  {10, 1, 20.8},  {20, 1, 21.6},  {30, 1, 22.5},  {40, 1, 23.3},  {50, 1, 24.1},
      {60, 1, 25.0}, {181, 3, 24.9}, {191, 3, 23.9}, {201, 3, 22.9}, {211, 3, 22.0}, {212, 3, 20.0},
  };
  EXPECT_EQ(host.sent, expected);
  EXPECT_EQ(host.Texts(Event::StepBegan),
            (std::vector<QString>{QStringLiteral("ramp to 25 °C in 1min"),
                                  QStringLiteral("hold 25 °C for 2min"),
                                  QStringLiteral("ramp to 22 °C at 6 °C/min")}));
  EXPECT_EQ(host.Texts(Event::Ended), std::vector<QString>{QStringLiteral("completed")});
  EXPECT_FALSE(runner->Active());
  EXPECT_FALSE(QFile::exists(StatePath()));
}

// A ramp starts from the reading, up or down, whatever the set point was.
TEST_F(RunnerTest, RampsStartFromTheReadingUpAndDown) {
  const struct {
    double from;
    const char* file;
    std::vector<double> first;  // the first three set points, 10 s apart
  } cases[] = {
      {30.47, "ramp 20.0 at 6.0/min\n", {30.4, 29.4, 28.4}},
      {10.0, "ramp 40.0 at 6.0/min\n", {10.0, 11.0, 12.0}},
      {-3.25, "ramp -10.0 at 3.0/min\n", {-3.2, -3.7, -4.2}},
  };
  for (const auto& c : cases) {
    host.sent.clear();
    temperature = c.from;
    Read();
    const int64_t start = Now();
    StartPlan(c.file);
    RunFor(20);
    ASSERT_EQ(host.sent.size(), 3u) << c.file;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(host.sent[i].celsius, c.first[i]) << c.file << " #" << i;
      EXPECT_EQ(host.sent[i].atS - start, static_cast<int64_t>(10 * i)) << c.file;
    }
    QString why;
    ASSERT_TRUE(runner->Stop(&why));
    RunFor(10);  // the 10 s between set points span programs too
  }
}

// A hold counts only inside its band: a plant that stays 2 °C off holds
// the program in its step; once inside, the hold's time runs.
TEST_F(RunnerTest, AHoldWaitsForItsBand) {
  temperature = 27.0;
  Read();
  StartPlan("band 0.5\nhold 30.0 for 1min\nend set 25\n");
  RunFor(600);
  EXPECT_TRUE(runner->Active());
  EXPECT_EQ(runner->Status().leftMs, 60'000);
  temperature = 29.5;  // on the band's edge: inside
  RunFor(59);
  EXPECT_TRUE(runner->Active());
  RunFor(12);
  EXPECT_FALSE(runner->Active());
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[1].celsius, 25.0);
  // Read inside first at 602 s, 60 s counted at 662 s.
  EXPECT_EQ(host.sent[1].atS, 662);
}

TEST_F(RunnerTest, AHoldWhoseWithinRunsOutPausesBandNotReached) {
  temperature = 20.0;
  Read();
  StartPlan("hold 30.0 for 1h within 15min\n");
  RunFor(15 * 60 - 1);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
  RunFor(1);
  const RunnerStatus status = runner->Status();
  EXPECT_EQ(status.phase, RunnerStatus::Paused);
  EXPECT_TRUE(status.why.startsWith(QStringLiteral("band not reached")))
      << status.why.toStdString();
  // Told before the pause, with the reading and the target, for its alarm.
  std::vector<Event::Kind> kinds;
  for (const Event& e : host.events) kinds.push_back(e.kind);
  const auto band = std::find(kinds.begin(), kinds.end(), Event::BandNotReached);
  ASSERT_NE(band, kinds.end());
  ASSERT_NE(band + 1, kinds.end());
  EXPECT_EQ(*(band + 1), Event::Paused);
  const Event& told = host.events[static_cast<size_t>(band - kinds.begin())];
  EXPECT_EQ(told.celsius, 20.0);
  EXPECT_EQ(told.plannedC, 30.0);
  // Resumed, the hold has its "within" again.
  QString why;
  ASSERT_TRUE(runner->Resume(&why));
  RunFor(15 * 60 - 1);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
  temperature = 30.2;
  RunFor(10);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
}

// No whole reading during a ramp: nothing goes out, its time stands, and it
// says why; it goes on from where it stood.
TEST_F(RunnerTest, AnOpenSensorOrNoReplyHoldsTheRampAndSendsNothing) {
  for (const State fault : {State::Open, State::NoReply, State::Held}) {
    host.sent.clear();
    temperature = 20.0;
    state = State::Reading;
    Read();
    StartPlan("ramp 30.0 at 6.0/min\n");
    RunFor(20);
    ASSERT_EQ(host.sent.size(), 3u);
    state = fault;
    RunFor(300);
    EXPECT_EQ(host.sent.size(), 3u);
    EXPECT_TRUE(runner->Status().why.startsWith(QStringLiteral("the ramp waits: sensor 1")))
        << runner->Status().why.toStdString();
    state = State::Reading;
    RunFor(2);
    // 22 s of ramp were run before the fault was read; none since.
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[3].celsius, 22.2);
    EXPECT_TRUE(runner->Status().why.isEmpty());
    QString why;
    ASSERT_TRUE(runner->Stop(&why));
    RunFor(10);
  }
  // A reading outside the module's limits is no start for a ramp either.
  host.sent.clear();
  temperature = 130.0;
  Read();
  StartPlan("ramp 30.0 at 6.0/min\n");
  RunFor(30);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(runner->Status().why,
            QStringLiteral("the ramp waits: sensor 1 reads 130 °C, outside the module's limits"));
}

TEST_F(RunnerTest, NothingGoesOutWhileASetIsUnderWay) {
  Read();
  host.free = false;
  StartPlan("hold 30.0 for 1h\n");
  RunFor(100);
  EXPECT_TRUE(host.sent.empty());
  host.free = true;
  RunFor(1);
  ASSERT_EQ(host.sent.size(), 1u);
}

// Off the plan for the guard's hold time: paused, with the guard's alarm;
// a shorter excursion is nothing.
TEST_F(RunnerTest, TheGuardPausesAndRaisesItsAlarm) {
  follow = true;
  Read();
  StartPlan("guard 3.0\nramp 40.0 at 1.0/min\n");
  RunFor(100);
  offset = -3.5;
  RunFor(50);
  offset = 0.0;
  RunFor(10);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
  offset = -3.5;
  RunFor(60);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
  RunFor(2);
  EXPECT_EQ(runner->Status().phase, RunnerStatus::Paused);
  ASSERT_EQ(host.Texts(Event::GuardRaised).size(), 1u);
  const size_t sent = host.sent.size();
  RunFor(100);
  EXPECT_EQ(host.sent.size(), sent);
  QString why;
  ASSERT_TRUE(runner->Resume(&why));
  EXPECT_EQ(host.Texts(Event::GuardCleared).size(), 1u);
}

// The module lost: the clock stops and nothing goes out; back, the program
// waits for Resume (operator) or goes on (auto); the record hears which.
TEST_F(RunnerTest, TheModuleLostStopsTheClockAndResumesByOperatorOrAuto) {
  for (const char* resume : {"operator", "auto"}) {
    host.sent.clear();
    host.events.clear();
    temperature = 20.0;
    Read();
    const std::string file = std::string("ramp 30.0 at 6.0/min\nresume ") + resume + "\n";
    StartPlan(file.c_str());
    RunFor(20);
    runner->OnModuleLost();
    state = State::NoReply;
    RunFor(600);
    EXPECT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(runner->Status().phase, RunnerStatus::Paused);
    QString why;
    EXPECT_FALSE(runner->Resume(&why));
    state = State::Reading;
    RunFor(2);
    runner->OnModuleBack();
    if (std::string(resume) == "operator") {
      EXPECT_EQ(runner->Status().phase, RunnerStatus::Paused);
      RunFor(60);
      EXPECT_EQ(host.sent.size(), 3u);
      ASSERT_TRUE(runner->Resume(&why));
    }
    EXPECT_EQ(host.Texts(Event::Resumed), std::vector<QString>{QString::fromLatin1(resume)});
    // The module may have come back without its set point: the plan's
    // goes out again at once, from where the ramp stood (20 s: 22.0).
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[3].celsius, 22.0);
    ASSERT_TRUE(runner->Stop(&why));
    RunFor(10);
  }
}

TEST_F(RunnerTest, ASetFromAnotherAskerPausesTheProgram) {
  Read();
  StartPlan("hold 30.0 for 1h\n");
  RunFor(20);
  runner->OtherSet(QStringLiteral("quorvinctl:ann"));
  const RunnerStatus status = runner->Status();
  EXPECT_EQ(status.phase, RunnerStatus::Paused);
  EXPECT_EQ(status.why, QStringLiteral("a Set from quorvinctl:ann paused the program"));
  RunFor(60);
  EXPECT_EQ(host.sent.size(), 1u);
  QString why;
  ASSERT_TRUE(runner->Resume(&why));
  // The module has the other asker's set point: the program's goes again.
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[1].celsius, 30.0);
}

// A wall clock set forward a day and back an hour moves nothing: the
// schedule is the monotonic clock's.
TEST_F(RunnerTest, AWallClockJumpMovesNothing) {
  const char* file = "ramp 25.0 in 1min\nhold 25.0 for 2min\nramp 22.0 at 6.0/min\n";
  follow = true;
  Read();
  StartPlan(file);
  RunFor(400);
  const std::vector<Sent> steady = host.sent;

  host.sent.clear();
  host.setPoint.reset();
  MakeRunner();
  Read();
  StartPlan(file);
  RunFor(30);
  clock.wall += 24 * 3600 * 1000;
  RunFor(100);
  clock.wall -= 3600 * 1000;
  RunFor(270);
  for (Sent& s : host.sent) s.atS -= 400;
  EXPECT_EQ(host.sent, steady);
}

TEST_F(RunnerTest, StartIsRefusedBeyondTheLimitsNamingTheLine) {
  QString why;
  alarms::AlarmSettings alarms;
  alarms.limitHighC = 35.0;
  EXPECT_FALSE(runner->Start(PlanOf("hold 30 for 1h\nhold 37 for 1h\n", "cure"), alarms, &why));
  EXPECT_EQ(why,
            QStringLiteral("cure.program line 2: 37 °C is above the alarms' limit_high_c 35 °C: "
                           "the program was not started."));
  EXPECT_FALSE(runner->Start(PlanOf("hold 130 for 1h\n", "cure"), {}, &why));
  EXPECT_TRUE(
      why.contains(QStringLiteral("line 1: 130 °C is above the module's upper limit 120 °C")));
  EXPECT_TRUE(host.sent.empty());
  EXPECT_FALSE(runner->Active());
}

// The end's and the abort's actions.
// The slowest rate a file may write still ends within a year of the
// reading, or the start is refused naming its line; a short way at it runs.
TEST_F(RunnerTest, ARampLongerThanAYearFromTheReadingIsRefusedAtStart) {
  temperature = 20.0;
  Read();
  QString why;
  EXPECT_FALSE(runner->Start(PlanOf("ramp 60.0 at 0.0000002/min\n"), {}, &why));
  EXPECT_EQ(why, QStringLiteral("p.program line 1: the ramp from 20 °C to 60 °C takes longer "
                                "than 365 days: the program was not started."));
  EXPECT_FALSE(runner->Start(PlanOf("hold 30.0 for 1h\nramp 30.1 at 0.0000002/min\n"
                                    "ramp 80.0 at 0.0000002/min\n"),
                             {}, &why));
  EXPECT_TRUE(why.startsWith(QStringLiteral("p.program line 3: the ramp from 30.1 °C")))
      << why.toStdString();
  EXPECT_TRUE(host.sent.empty());
  ASSERT_TRUE(runner->Start(PlanOf("ramp 20.05 at 0.0000002/min\n"), {}, &why))
      << why.toStdString();
  const RunnerStatus status = runner->Status();
  ASSERT_TRUE(status.leftMs);
  EXPECT_GT(*status.leftMs, 170LL * 24 * 3600 * 1000);
  EXPECT_LT(*status.leftMs, 365LL * 24 * 3600 * 1000);
}

TEST_F(RunnerTest, StopCarriesOutTheAbortAndTheEndItsAction) {
  Read();
  StartPlan("hold 30 for 1min\nabort stop\nend set 10\n");
  QString why;
  ASSERT_TRUE(runner->Stop(&why));
  RunFor(10);
  EXPECT_EQ(host.stops, 1);
  StartPlan("hold 30 for 1min\nhold 31 for 1h\nabort stop\nend set 10\n");
  ASSERT_TRUE(runner->Next(&why));
  EXPECT_EQ(runner->Status().step, 2);
  ASSERT_TRUE(runner->Next(&why));
  RunFor(10);
  EXPECT_FALSE(runner->Active());
  EXPECT_EQ(host.sent.back().celsius, 10.0);
  EXPECT_EQ(host.stops, 1);
}

// The end's or abort's set point is the program's last word: it goes out at
// once, whatever the 10 s since the last set point, and the end is told
// only once its outcome is known, saying why when it did not go out; one
// not sent is never tried again, and no program starts before it is done.
TEST_F(RunnerTest, TheLastWordGoesOutAtOnceAndTheEndIsToldAfterIt) {
  Read();
  StartPlan("hold 30.0 for 1h\nabort set 20.0\n");
  RunFor(3);
  ASSERT_EQ(host.sent.size(), 1u);
  host.holdLastWord = true;
  QString why;
  ASSERT_TRUE(runner->Stop(&why));
  EXPECT_EQ(host.sent.back(), (Sent{3, 1, 20.0}));
  EXPECT_TRUE(host.Texts(Event::Ended).empty()) << "no end told before its outcome";
  EXPECT_FALSE(runner->Start(PlanOf("hold 25.0 for 1h\n"), {}, &why));
  EXPECT_EQ(why, QStringLiteral("The program p is ending: its last set point goes out first."));
  runner->LastSetDone(true, {});
  EXPECT_EQ(host.events.back().kind, Event::Ended);
  EXPECT_EQ(host.events.back().text, QStringLiteral("stopped"));
  EXPECT_TRUE(host.events.back().actionWhy.isEmpty());

  host.holdLastWord = false;
  host.lastWordOut = false;
  StartPlan("hold 30.0 for 1h\nabort set 20.0\n");
  RunFor(15);
  ASSERT_TRUE(runner->Stop(&why));
  EXPECT_EQ(host.events.back().kind, Event::Ended);
  EXPECT_EQ(host.events.back().actionWhy, QStringLiteral("Quorvin is closing"));
  const int tries = host.lastWords;
  RunFor(60);
  EXPECT_EQ(host.lastWords, tries);
}

// A restart: the saved program goes on only within the window, with its
// file unchanged and a save that is not in the future; else its abort runs
// and the operator is told why.
class RestartTest : public RunnerTest {
 protected:
  static constexpr const char* kFile = "hold 30.0 for 2h\nabort set 20.0\nresume operator\n";
  void WriteProgram(const char* text) {
    QFile file(QDir(dir.path()).filePath(QStringLiteral("cure.program")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  Parsed Load(const QString& name) {
    return LoadProgram(name, QDir(dir.path()).filePath(name + QStringLiteral(".program")));
  }
  // Runs the hold for 30 min inside its band, then "kills" the program
  // (the runner goes without a word) and starts a new one `downS` later on
  // the wall clock, the file then reading `changed` when given.
  void RunKillAndRestart(int64_t downS, const char* changed = nullptr) {
    WriteProgram(kFile);
    temperature = 30.0;
    Read();
    QString why;
    ASSERT_TRUE(runner->Start(*Load(QStringLiteral("cure")).plan, {}, &why));
    RunFor(30 * 60 + 30);  // the last save was at 30 min
    host.sent.clear();
    host.events.clear();
    host.setPoint.reset();
    clock.mono += 3'600'000;  // a new boot's monotonic clock: anything
    clock.wall += downS * 1000;
    if (changed) WriteProgram(changed);
    MakeRunner();
    runner->Restore([this](const QString& name) { return Load(name); });
  }
};

TEST_F(RestartTest, WithinTheWindowItWaitsForTheModuleAndResume) {
  RunKillAndRestart(600);
  EXPECT_TRUE(host.Texts(Event::NotResumed).empty());
  RunnerStatus status = runner->Status();
  EXPECT_EQ(status.phase, RunnerStatus::Paused);
  EXPECT_EQ(status.step, 1);
  EXPECT_EQ(status.leftMs, 90 * 60 * 1000);
  QString why;
  EXPECT_FALSE(runner->Resume(&why));  // no word from the module yet
  RunFor(60);
  EXPECT_TRUE(host.sent.empty());
  ASSERT_TRUE(runner->Resume(&why)) << why.toStdString();
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].celsius, 30.0);
  RunFor(90 * 60 - 2);
  EXPECT_TRUE(runner->Active());
  RunFor(4);
  EXPECT_FALSE(runner->Active());
  EXPECT_EQ(host.Texts(Event::Ended), std::vector<QString>{QStringLiteral("completed")});
}

// A program paused by the operator, or by its guard, stays paused across a
// restart even with "resume auto", and says why; only the operator's
// Resume sends again. A pause for a lost module goes on by itself, as
// "resume auto" says.
TEST_F(RestartTest, APausedProgramStaysPausedWhateverResumeSays) {
  const struct {
    const char* name;
    bool paused;
    const char* why;
  } cases[] = {
      {"operator", true, "paused by the operator"},
      {"guard", true, "off the planned"},
      {"lost", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    host.events.clear();
    host.setPoint.reset();
    follow = true;
    offset = 0.0;
    state = State::Reading;
    WriteProgram("guard 3.0\nramp 60.0 at 1.0/min\nresume auto\n");
    temperature = 20.0;
    MakeRunner();
    Read();
    QString why;
    ASSERT_TRUE(runner->Start(*Load(QStringLiteral("cure")).plan, {}, &why));
    RunFor(120);
    if (QLatin1String(c.name) == QLatin1String("operator")) {
      ASSERT_TRUE(runner->Pause(QStringLiteral("paused by the operator")));
    } else if (QLatin1String(c.name) == QLatin1String("guard")) {
      offset = -3.5;
      RunFor(64);
    } else {
      state = State::NoReply;
      runner->OnModuleLost();
    }
    ASSERT_EQ(runner->Status().phase, RunnerStatus::Paused);
    RunFor(61);  // the minute's save
    // Killed, and started again a minute later, the module answering.
    offset = 0.0;
    state = State::Reading;
    host.sent.clear();
    host.events.clear();
    clock.mono += 3'600'000;
    clock.wall += 60'000;
    MakeRunner();
    runner->Restore([this](const QString& name) { return Load(name); });
    RunFor(60);
    EXPECT_TRUE(host.Texts(Event::NotResumed).empty());
    if (!c.paused) {
      EXPECT_EQ(runner->Status().phase, RunnerStatus::Running);
      EXPECT_FALSE(host.sent.empty());
      ASSERT_TRUE(runner->Stop(&why));
      continue;
    }
    const RunnerStatus status = runner->Status();
    EXPECT_EQ(status.phase, RunnerStatus::Paused);
    EXPECT_TRUE(status.why.contains(QStringLiteral("Quorvin restarted; the program was paused")))
        << status.why.toStdString();
    EXPECT_TRUE(status.why.contains(QString::fromUtf8(c.why))) << status.why.toStdString();
    EXPECT_TRUE(host.sent.empty());
    // Killed again while it waits: still paused at the next start.
    host.events.clear();
    clock.wall += 60'000;
    MakeRunner();
    runner->Restore([this](const QString& name) { return Load(name); });
    RunFor(10);
    EXPECT_EQ(runner->Status().phase, RunnerStatus::Paused);
    EXPECT_TRUE(host.sent.empty());
    ASSERT_TRUE(runner->Resume(&why)) << why.toStdString();
    EXPECT_FALSE(host.sent.empty());
    ASSERT_TRUE(runner->Stop(&why));
  }
}

TEST_F(RestartTest, AfterTheWindowInTheFutureOrChangedItAborts) {
  const struct {
    int64_t downS;
    const char* changed;
    const char* why;
  } cases[] = {
      {900, nullptr, "ago, not less than resume_within_s (900 s)"},
      {-3600, nullptr, "later than now: the clock was set back"},
      {60, "hold 31.0 for 2h\nabort set 20.0\n", "its file cure.program changed since it ran"},
  };
  for (const auto& c : cases) {
    RunKillAndRestart(c.downS, c.changed);
    const std::vector<QString> told = host.Texts(Event::NotResumed);
    ASSERT_EQ(told.size(), 1u) << c.why;
    EXPECT_TRUE(told[0].contains(QString::fromUtf8(c.why))) << told[0].toStdString();
    EXPECT_FALSE(runner->Active());
    EXPECT_FALSE(QFile::exists(StatePath()));
    // The saved abort: its set point once the module answered (not before
    // its start-up) and the Set path is free.
    EXPECT_TRUE(host.sent.empty()) << c.why;
    RunFor(2);
    ASSERT_EQ(host.sent.size(), 1u) << c.why;
    EXPECT_EQ(host.sent[0].celsius, 20.0);
    EXPECT_EQ(host.sent[0].step, 1);
  }
}

}  // namespace
}  // namespace programs
