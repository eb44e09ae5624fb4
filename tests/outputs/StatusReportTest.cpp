// The status report fed with the alarms' events: the active alarms in both
// files after each event, in the alarms' order, and none after stop.
#include "outputs/StatusReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <map>
#include <utility>

#include "outputs/Recorder.h"
#include "record/RecordWriter.h"
#include "tests/support/Harness.h"

namespace {

using alarms::EventType;
using alarms::Kind;

class StatusReportTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    UseModule("dual");
    NewWindow();
    report = std::make_unique<outputs::StatusReport>(folder.path());
    report->HearAlarms([this] {
      std::vector<alarms::ActiveAlarm> active;
      for (const auto& [slot, alarm] : owned) active.push_back(alarm);
      return active;
    });
    report->Started(kStart);
  }
  QByteArray Read(const char* name) const {
    QFile file(folder.filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QJsonObject Json() const { return QJsonDocument::fromJson(Read("status.json")).object(); }
  // status.json's alarms in short: "kind sensor" ("-" for none), and " seen"
  // when acknowledged.
  QStringList Alarms() const {
    QStringList out;
    for (const QJsonValue& value : Json().value("alarms").toArray()) {
      const QJsonObject alarm = value.toObject();
      const QJsonValue sensor = alarm.value("sensor");
      out.append(alarm.value("kind").toString() + u' ' +
                 (sensor.isNull() ? QStringLiteral("-") : QString::number(sensor.toInt())) +
                 (alarm.value("acknowledged").toBool() ? QStringLiteral(" seen") : QString()));
    }
    return out;
  }
  // quorvin.prom's alarm samples, in order.
  QByteArrayList Samples() const {
    QByteArrayList out;
    for (const QByteArray& line : Read("quorvin.prom").split('\n'))
      if (line.startsWith("quorvin_alarm_active{")) out.append(line);
    return out;
  }
  // The alarms' owner as the engine keeps them (one slot a kind and sensor,
  // listed in that order) tells the report of an event.
  void Event(EventType type, Kind kind, int sensor, int64_t timeMs) {
    const auto slot = std::make_pair(kind, sensor);
    switch (type) {
      case EventType::Raise:
        owned[slot] = {kind, sensor, timeMs, false, 21.4, 20.0};
        break;
      case EventType::Acknowledge:
        if (owned.count(slot)) owned[slot].acknowledged = true;
        break;
      case EventType::Clear:
        owned.erase(slot);
        break;
    }
    report->OnAlarmEvent({type, kind, sensor, timeMs, 21.4, 20.0});
  }

  static constexpr int64_t kStart = 1772362800000;  // 2026-03-01T11:00:00Z
  QTemporaryDir folder;
  std::unique_ptr<outputs::StatusReport> report;
  std::map<std::pair<Kind, int>, alarms::ActiveAlarm> owned;
};

TEST_F(StatusReportTest, TheActiveAlarmsFollowTheEvents) {
  struct Step {
    EventType type;
    Kind kind;
    int sensor;
    QStringList alarms;  // as Alarms() gives them, after the event
    QByteArrayList samples;
  } const steps[] = {
      {EventType::Raise,
       Kind::LimitHigh,
       2,
       {"limit_high 2"},
       {"quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1"}},
      // Put in the alarms' order, by kind and then sensor, whatever the
      // order they came in.
      {EventType::Raise,
       Kind::Lost,
       alarms::kNoSensor,
       {"limit_high 2", "lost -"},
       {"quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      {EventType::Raise,
       Kind::Deviation,
       1,
       {"deviation 1", "limit_high 2", "lost -"},
       {"quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      {EventType::Raise,
       Kind::LimitHigh,
       1,
       {"deviation 1", "limit_high 1", "limit_high 2", "lost -"},
       {"quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      // Acknowledged: still active, still a sample.
      {EventType::Acknowledge,
       Kind::Deviation,
       1,
       {"deviation 1 seen", "limit_high 1", "limit_high 2", "lost -"},
       {"quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      // Of an alarm that is not active: nothing changes.
      {EventType::Acknowledge,
       Kind::Deviation,
       2,
       {"deviation 1 seen", "limit_high 1", "limit_high 2", "lost -"},
       {"quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      {EventType::Clear,
       Kind::LimitHigh,
       2,
       {"deviation 1 seen", "limit_high 1", "lost -"},
       {"quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      {EventType::Clear,
       Kind::Deviation,
       1,
       {"limit_high 1", "lost -"},
       {"quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1",
        "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1"}},
      {EventType::Clear,
       Kind::Lost,
       alarms::kNoSensor,
       {"limit_high 1"},
       {"quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1"}},
      {EventType::Clear, Kind::LimitHigh, 1, {}, {}},
  };
  EXPECT_TRUE(Json().value("alarms").isArray());
  EXPECT_TRUE(Alarms().isEmpty());
  int64_t at = kStart;
  for (const Step& step : steps) {
    at += 2000;
    SCOPED_TRACE(at - kStart);
    Event(step.type, step.kind, step.sensor, at);
    EXPECT_EQ(Alarms(), step.alarms);
    EXPECT_EQ(Samples(), step.samples);
    // Written at the event, whose time the file carries.
    EXPECT_EQ(QDateTime::fromString(Json().value("time").toString(), Qt::ISODateWithMs),
              QDateTime::fromMSecsSinceEpoch(at));
  }
  EXPECT_TRUE(Read("quorvin.prom").contains("# TYPE quorvin_alarm_active gauge\n"));
}

TEST_F(StatusReportTest, AnAlarmIsActiveSinceItsRaise) {
  Event(EventType::Raise, Kind::Back, alarms::kNoSensor, kStart + 5250);
  Event(EventType::Acknowledge, Kind::Back, alarms::kNoSensor, kStart + 9000);
  const QJsonObject alarm = Json().value("alarms").toArray().at(0).toObject();
  EXPECT_EQ(QDateTime::fromString(alarm.value("since").toString(), Qt::ISODateWithMs),
            QDateTime::fromMSecsSinceEpoch(kStart + 5250));
  // Raised again after a clear: from the new raise, not yet seen.
  Event(EventType::Clear, Kind::Back, alarms::kNoSensor, kStart + 10000);
  Event(EventType::Raise, Kind::Back, alarms::kNoSensor, kStart + 20000);
  EXPECT_EQ(Alarms(), QStringList{"back -"});
  EXPECT_EQ(QDateTime::fromString(
                Json().value("alarms").toArray().at(0).toObject().value("since").toString(),
                Qt::ISODateWithMs),
            QDateTime::fromMSecsSinceEpoch(kStart + 20000));
}

// After stop nothing decides an alarm: the files list none, and an event
// that comes late changes nothing.
TEST_F(StatusReportTest, StopEndsTheActiveAlarms) {
  Event(EventType::Raise, Kind::Deviation, 2, kStart + 2000);
  Event(EventType::Raise, Kind::Lost, alarms::kNoSensor, kStart + 4000);
  ASSERT_EQ(Samples().size(), 2);
  report->OnStopped(kStart + 6000);
  EXPECT_EQ(Json().value("module").toString(), "stopped");
  EXPECT_TRUE(Alarms().isEmpty());
  EXPECT_TRUE(Samples().isEmpty());
  const QByteArray json = Read("status.json");
  Event(EventType::Raise, Kind::Deviation, 1, kStart + 8000);
  EXPECT_EQ(Read("status.json"), json);
  EXPECT_TRUE(Samples().isEmpty());
}

// The program's record in a folder that cannot be written: both files say
// so from the next reading on, and stop saying it once the record is
// written again, which the writer tries every minute.
TEST_F(StatusReportTest, ARecordThatCannotBeWrittenIsSaidUntilItIsWrittenAgain) {
  QTemporaryDir data;
  const QString recordFolder = data.filePath(QStringLiteral("record"));
  QFile inTheWay(recordFolder);  // a file where the folder should be
  ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
  inTheWay.close();
  outputs::LoopWallClock recordClock(*clock);
  std::vector<QString> failures;
  record::WriterHooks hooks;
  hooks.failure = [&failures](const QString& message) { failures.push_back(message); };
  hooks.note = [](const QString&) {};
  record::RecordWriter writer({recordFolder, data.filePath(QStringLiteral(".lock")), 90, true},
                              recordClock, hooks);
  writer.Start();
  outputs::Recorder recorder(writer);
  form->Panel().Controller().AddListener(&recorder);
  form->Panel().Controller().AddListener(report.get());
  report->WatchRecord([&writer] { return writer.Failure(); });
  form->Create();
  RunFor(10000);
  EXPECT_TRUE(Json().value("record_error").toString().contains(recordFolder))
      << Read("status.json").toStdString();
  EXPECT_TRUE(Read("quorvin.prom").contains("\nquorvin_record_failing 1\n"));

  ASSERT_TRUE(QFile::remove(recordFolder));
  RunFor(70000);
  EXPECT_TRUE(Json().value("record_error").isNull()) << Read("status.json").toStdString();
  EXPECT_TRUE(Read("quorvin.prom").contains("\nquorvin_record_failing 0\n"));
  EXPECT_EQ(QDir(recordFolder).entryList({QStringLiteral("*.csv")}).size(), 1);
  EXPECT_EQ(failures.size(), 1u);
  form->close();
  writer.Stop();
  form->Panel().Controller().RemoveListener(report.get());
  form->Panel().Controller().RemoveListener(&recorder);
}

// Standard error, caught into a file while the object lives.
class CaughtStderr {
 public:
  CaughtStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_.open();
    dup2(file_.handle(), 2);
  }
  ~CaughtStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  // The lines said so far that contain `part`.
  QStringList Lines(const QString& part) {
    std::fflush(stderr);
    QFile read(file_.fileName());
    if (!read.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(read.readAll()).split(u'\n').filter(part);
  }

 private:
  QTemporaryFile file_;
  int saved_ = -1;
};

// A file that cannot be written is said once, not at every reading: each
// file for itself, and again once it was written in between.
TEST_F(StatusReportTest, EachFileThatCannotBeWrittenIsSaidOnce) {
  const auto path = [&](const char* name) {
    return QFile::encodeName(folder.filePath(QString::fromLatin1(name)));
  };
  CaughtStderr caught;
  for (const char* name : {"status.json", "quorvin.prom"})
    ASSERT_EQ(chmod(path(name).constData(), 0444), 0);
  int64_t at = kStart;
  for (int reading = 0; reading < 5; ++reading)
    report->OnReadingsEnd(controller::ReadingPurpose::Refresh, at += 2000);
  const QStringList said = caught.Lines(QStringLiteral("cannot"));
  ASSERT_EQ(said.size(), 2) << said.join(u'\n').toStdString();
  EXPECT_EQ(said.filter(QStringLiteral("status.json")).size(), 1);
  EXPECT_EQ(said.filter(QStringLiteral("quorvin.prom")).size(), 1);

  // status.json written once in between: its next failure is said again.
  ASSERT_EQ(chmod(path("status.json").constData(), 0644), 0);
  report->OnReadingsEnd(controller::ReadingPurpose::Refresh, at += 2000);
  ASSERT_EQ(chmod(path("status.json").constData(), 0444), 0);
  for (int reading = 0; reading < 3; ++reading)
    report->OnReadingsEnd(controller::ReadingPurpose::Refresh, at += 2000);
  const QStringList later = caught.Lines(QStringLiteral("cannot"));
  EXPECT_EQ(later.filter(QStringLiteral("status.json")).size(), 2)
      << later.join(u'\n').toStdString();
  EXPECT_EQ(later.filter(QStringLiteral("quorvin.prom")).size(), 1);
}

}  // namespace
