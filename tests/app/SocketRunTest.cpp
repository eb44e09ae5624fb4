// The control socket of the program as main() builds it, on the simulated
// module and the driven clock, with clients on the socket: the watch's
// lines as the module is read; sets and waits that answer once the readings
// settle (a fast plant, an excursion the module makes on purpose), a
// timeout, an operator's Set that interrupts, a client gone in a wait, and
// many waits at once while the readings keep their pace.
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "app/Program.h"
#include "options/SettingsFile.h"
#include "tests/controlsocket/TestClient.h"
#include "tests/support/Harness.h"
#include "tests/support/ScopedEnv.h"

namespace {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;
using controlsocket::SettleRule;

// Sensor 1's readings as the controller reports them, with their time on
// the driven clock.
struct Sensor1Log final : controller::ControllerListener {
  explicit Sensor1Log(VirtualClock& clock) : clock(clock) {}
  void OnReading(const controller::SensorReading& reading) override {
    if (reading.sensor == 1) readings.push_back({clock.NowMs(), reading.celsius});
  }
  void OnSetPoint(double /*celsius*/, bool /*written*/, int64_t /*wallMs*/,
                  const controller::SetAsker& /*asker*/) override {
    ++setPoints;
  }
  // The longest time between two readings from the `from`th on, in ms.
  double LongestGapMs(size_t from = 0) const {
    double longest = 0;
    for (size_t i = from + 1; i < readings.size(); ++i)
      longest = std::max(longest, readings[i].atMs - readings[i - 1].atMs);
    return longest;
  }
  struct Reading {
    double atMs;
    std::optional<double> celsius;
  };
  VirtualClock& clock;
  std::vector<Reading> readings;
  int setPoints = 0;
};

class SocketRunTest : public QuorvinTest {
 protected:
  std::unique_ptr<app::Program> NewProgram() {
    options::Settings settings;
    settings.recordFolder = folder.filePath(QStringLiteral("record"));
    settings.statusFolder = folder.filePath(QStringLiteral("status"));
    settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
    settings.controlSocket = SocketPath();
    return std::make_unique<app::Program>(*context, settings, files_, options::ModuleProfile(),
                                          [] { return QDBusConnection(QStringLiteral("unused")); });
  }
  QString SocketPath() const { return folder.filePath(QStringLiteral("run/default.sock")); }
  // Every status line `client` has got so far, letting the program run.
  std::vector<QJsonObject> StatusLines(TestClient& client) {
    std::vector<QJsonObject> lines;
    while (const auto answer = client.Answer(*clock, 4)) {
      EXPECT_EQ(answer->result, Result::Done);
      lines.push_back(answer->fields.value("status").toObject());
    }
    return lines;
  }

  // The answer `client` gets within `ms` of driven time, with the time it
  // came at; nothing when none came.
  std::optional<Answer> AnswerWithin(TestClient& client, uint32_t ms, double* atMs = nullptr) {
    for (uint32_t spent = 0; spent <= ms; spent += 50) {
      if (auto answer = client.Answer(*clock, 2)) {
        if (atMs) *atMs = clock->NowMs();
        return answer;
      }
      RunFor(50);
    }
    return std::nullopt;
  }

  QTemporaryDir folder;
  ScopedEnv state{"XDG_STATE_HOME", folder.filePath(QStringLiteral("state"))};
  ScopedEnv config{"XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config"))};
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("etc"))};
  options::ReadableSettings files_;
};

TEST_F(SocketRunTest, AWatchGetsOneLinePerReadingAndEachSet) {
  UseModule("temp=25,tau=5,noise=0");
  const std::unique_ptr<app::Program> program = NewProgram();
  program->Start();
  RunFor(3000);
  TestClient watcher(SocketPath());
  watcher.Ask({RequestKind::Watch, {}});
  std::vector<QJsonObject> lines = StatusLines(watcher);
  ASSERT_EQ(lines.size(), 1u) << "the status at once";
  EXPECT_EQ(lines[0].value("module").toString(), "up");

  // Twenty seconds of readings while the temperature moves after a Set:
  // a line for each reading and for the set point, each reading's time
  // once.
  Sensor1Log log(*clock);
  program->Panel().Controller().AddListener(&log);
  program->Window().setPointBox->setText(QStringLiteral("30.0"));
  program->Window().setButton->click();
  for (int i = 0; i < 20; ++i) {
    RunFor(1000);
    for (const QJsonObject& line : StatusLines(watcher)) lines.push_back(line);
  }
  program->Panel().Controller().RemoveListener(&log);
  ASSERT_GE(log.readings.size(), 10u);
  EXPECT_EQ(log.setPoints, 1);
  EXPECT_EQ(lines.size(), 1 + log.readings.size() + log.setPoints)
      << "a reading's events come as one line";
  QStringList times;
  for (const QJsonObject& line : lines) times.append(line.value("last_reading_time").toString());
  times.removeDuplicates();
  EXPECT_EQ(times.size(), static_cast<qsizetype>(1 + log.readings.size()));
  EXPECT_EQ(lines.back().value("set_point_celsius").toDouble(), 30.0);
  EXPECT_GT(lines.back().value("sensors").toArray()[0].toObject().value("celsius").toDouble(),
            lines[1].value("sensors").toArray()[0].toObject().value("celsius").toDouble());
}

TEST_F(SocketRunTest, ASetSettlesAfterTheExcursionAndNotBefore) {
  // A fast plant that the module pushes 2 °C off for a moment at 16 s.
  UseModule("temp=25,tau=2,noise=0.02,drift=60,driftat=16,driftfor=2");
  const std::unique_ptr<app::Program> program = NewProgram();
  Sensor1Log log(*clock);
  program->Panel().Controller().AddListener(&log);
  program->Start();
  RunFor(3000);
  TestClient client(SocketPath());
  client.Ask(Request{RequestKind::Set, "30.0", {}, SettleRule{0.2, 10000, 120000}});
  double answeredMs = 0;
  const auto answer = AnswerWithin(client, 60000, &answeredMs);
  program->Panel().Controller().RemoveListener(&log);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Done) << answer->why.toStdString();
  EXPECT_EQ(answer->fields.value("set_point_c").toDouble(), 30.0);
  EXPECT_EQ(Module().SetPoint(), 30.0);

  // The readings reached the band, left it in the excursion, came back;
  // the answer came 10 s or more after they last came back, at a reading.
  auto inBand = [](const Sensor1Log::Reading& r) {
    return r.celsius && std::fabs(*r.celsius - 30.0) <= 0.2 + 1e-6;
  };
  const auto firstIn = std::find_if(log.readings.begin(), log.readings.end(), inBand);
  ASSERT_NE(firstIn, log.readings.end());
  const auto excursion =
      std::find_if(firstIn, log.readings.end(), [&](const auto& r) { return !inBand(r); });
  ASSERT_NE(excursion, log.readings.end()) << "the module's excursion was seen";
  ASSERT_LT(excursion->atMs, answeredMs);
  ASSERT_GE(answeredMs - firstIn->atMs, 10000) << "not answered on the first run in the band";
  double backMs = 0;
  for (const auto& r : log.readings) {
    if (r.atMs > answeredMs) break;
    if (!inBand(r))
      backMs = 0;
    else if (backMs == 0)
      backMs = r.atMs;
  }
  EXPECT_GE(answeredMs - backMs, 10000);
  EXPECT_LT(answeredMs - backMs, 12500) << "answered at the first reading the hold allows";
  EXPECT_NEAR(answer->fields.value("last_reading_c").toDouble(), 30.0, 0.2 + 1e-6);
}

TEST_F(SocketRunTest, ATimeoutComesInItsTimeWithTheLastReading) {
  UseModule("temp=25,tau=60,noise=0");
  const std::unique_ptr<app::Program> program = NewProgram();
  program->Start();
  RunFor(3000);
  TestClient client(SocketPath());
  const double askedMs = clock->NowMs();
  client.Ask(Request{RequestKind::Set, "30.0", {}, SettleRule{0.2, 5000, 15000}});
  double answeredMs = 0;
  const auto answer = AnswerWithin(client, 30000, &answeredMs);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Timeout);
  EXPECT_NEAR(answeredMs - askedMs, 15000, 100);
  const double last = answer->fields.value("last_reading_c").toDouble();
  EXPECT_GT(last, 25.0);
  EXPECT_LT(last, 29.0);
  EXPECT_TRUE(answer->why.contains("is outside 30 ± 0.2 °C")) << answer->why.toStdString();
}

TEST_F(SocketRunTest, TheOperatorsSetInterruptsAWaitAndIsNamed) {
  UseModule("temp=25,tau=60,noise=0");
  const std::unique_ptr<app::Program> program = NewProgram();
  program->Start();
  RunFor(3000);
  TestClient client(SocketPath());
  client.Ask(Request{RequestKind::Set, "30.0", {}, SettleRule{0.2, 5000, 600000}});
  EXPECT_FALSE(AnswerWithin(client, 8000));
  program->Window().setPointBox->setText(QStringLiteral("27.5"));
  program->Window().setButton->click();
  const auto answer = AnswerWithin(client, 5000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Interrupted);
  EXPECT_EQ(answer->fields.value("by").toString(), "window");
  EXPECT_EQ(answer->fields.value("new_set_point_c").toDouble(), 27.5);
  EXPECT_EQ(answer->why, "window sent the set point 27.5 °C: the wait for 30 °C ended.");
}

TEST_F(SocketRunTest, ManyWaitsAndOneGoneLeaveTheReadingsAtTheirPace) {
  UseModule("temp=29.9,tau=2,noise=0.02");
  const std::unique_ptr<app::Program> program = NewProgram();
  Sensor1Log log(*clock);
  program->Panel().Controller().AddListener(&log);
  program->Start();
  RunFor(3000);
  TestClient setter(SocketPath());
  setter.Ask({RequestKind::Set, "30.0"});
  ASSERT_TRUE(AnswerWithin(setter, 10000));
  const size_t before = log.readings.size();
  const int setPointsBefore = log.setPoints;

  // A client gone in its wait: the program reads on, nothing is sent.
  {
    TestClient gone(SocketPath());
    gone.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.2, 600000, 900000}});
    RunFor(3000);
  }
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<TestClient>(SocketPath()));
    clients.back()->Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.3, 10000, 60000}});
    clock->ProcessMessages();  // accepted, as a client's blocking connect waits for
  }
  int settled = 0;
  for (auto& client : clients) {
    const auto answer = AnswerWithin(*client, 30000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, Result::Done) << answer->why.toStdString();
    settled += answer->result == Result::Done;
  }
  EXPECT_EQ(settled, 20);
  EXPECT_EQ(program->ControlServer()->Connections(), 21u) << "the gone one closed";
  EXPECT_EQ(log.setPoints, setPointsBefore) << "no set point went out";
  program->Panel().Controller().RemoveListener(&log);
  ASSERT_GE(log.readings.size(), before + 6) << "read on through the waits";
  // From the reading after the setter's Set (a Set holds the refresh off
  // for its pause) to the last wait's answer.
  EXPECT_LE(log.LongestGapMs(before - 1), 2500);
  EXPECT_EQ(Module().SetPoint(), 30.0);
}

}  // namespace
