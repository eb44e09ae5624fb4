// The program's record: the rows the controller's reports make, on the
// clock the test drives.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "controller/Readings.h"
#include "outputs/Recorder.h"
#include "record/DayFile.h"
#include "record/RecordFormat.h"
#include "record/RecordWriter.h"
#include "tests/support/Harness.h"
#include "tests/support/TestRecord.h"

namespace {

// What each sensor's label showed at each reading, in order.
struct ShownReadings : controller::ControllerListener {
  std::vector<std::pair<int, QString>> shown;
  void OnReading(const controller::SensorReading& reading) override {
    shown.push_back({reading.sensor, reading.shown});
  }
};

class RecordedRunTest : public QuorvinTest {
 protected:
  // Starts the program with a record in a folder of the test's own.
  void StartRecorded(const std::string& setting) {
    UseModule(setting);
    NewWindow();
    log.Attach(*form);
    writer = log.writer.get();
    recorder = log.recorder.get();
    form->Panel().Controller().AddListener(&spy);
    recorder->Started();
    form->Create();
  }
  void Stop() {
    form->close();
    writer->Stop();
  }
  std::vector<record::Row> Rows(QStringList* files = nullptr) { return log.Rows(files); }

  TestRecord log{*clock};
  record::RecordWriter* writer = nullptr;
  outputs::Recorder* recorder = nullptr;
  ShownReadings spy;
};

// An hour of two sensors: one row a reading, each refresh row a whole
// reading equal to what its label showed, the set point and limits in every
// row after they are known.
TEST_F(RecordedRunTest, EveryReadingIsARowEqualToWhatTheLabelShowed) {
  StartRecorded("dual,low=-400,high=1200");
  RunFor(3600 * 1000);
  Stop();
  const std::vector<record::Row> rows = Rows();
  ASSERT_GE(rows.size(), 5u);
  std::vector<std::string> kinds;
  for (const record::Row& row : rows)
    if (kinds.empty() || kinds.back() != record::KindWord(row.kind).toStdString())
      kinds.push_back(record::KindWord(row.kind).toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "set", "refresh", "stop"}));
  EXPECT_EQ(rows[2].event, QStringLiteral("set_sent"));
  EXPECT_EQ(rows[2].setPoint, 20.0);

  size_t shownAt = 0;
  int refreshes = 0;
  for (const record::Row& row : rows) {
    if (row.kind != record::Kind::Refresh && row.kind != record::Kind::Start) continue;
    if (row.sensors[0].state == record::SensorState::None) continue;  // the start row
    for (int s = 0; s < 2; ++s) {
      ASSERT_LT(shownAt, spy.shown.size());
      EXPECT_EQ(spy.shown[shownAt].first, s + 1);
      EXPECT_EQ(row.sensors[s].state, record::SensorState::Reading);
      ASSERT_TRUE(row.sensors[s].celsius.has_value());
      EXPECT_EQ(controller::FormatReading(*row.sensors[s].celsius), spy.shown[shownAt].second);
      ++shownAt;
    }
    if (row.kind == record::Kind::Refresh) {
      ++refreshes;
      EXPECT_EQ(row.lowLimit, -40.0);
      EXPECT_EQ(row.highLimit, 120.0);
      EXPECT_EQ(row.setPoint, 20.0);
    }
  }
  EXPECT_EQ(refreshes, 1800);  // one every 2 s of the hour after the start-up
  EXPECT_EQ(shownAt, spy.shown.size());
}

// The bridge pulled out and put back: the rows say so, and none holds a
// number the module did not send in that reading.
TEST_F(RecordedRunTest, ALostModuleIsMarkedAndItsRowsHoldNoNumber) {
  StartRecorded("unplug=10,replug=10");
  RunFor(40000);
  Stop();
  std::vector<QString> events;
  int noReply = 0;
  for (const record::Row& row : Rows()) {
    if (!row.event.isEmpty()) events.push_back(row.event);
    if (row.sensors[0].state == record::SensorState::NoReply) {
      ++noReply;
      EXPECT_FALSE(row.sensors[0].celsius.has_value());
    }
  }
  EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("set_sent"), QStringLiteral("lost"),
                                          QStringLiteral("back")}));
  EXPECT_GE(noReply, 4);
}

// Each raise, clear and acknowledgement of an alarm is one row at the
// event's time: its kind's word, the sensor (none for the module's kinds),
// the settings as they stand, no sensor cells. A reading in progress and a
// waiting "lost" stay for the reading's own row.
TEST_F(RecordedRunTest, EachAlarmEventIsARowAtItsTime) {
  StartRecorded("dual,low=-400,high=1200");
  RunFor(10000);
  const int64_t now = clock->WallTimeMs();
  recorder->OnModuleLost(now);
  recorder->OnReading(
      {1, controller::SensorReading::Reading, 21.5, true, QStringLiteral("21.5"), now});
  using alarms::EventType;
  using alarms::Kind;
  struct Case {
    EventType type;
    Kind kind;
    int sensor;
    const char* event;
    const char* kindWord;
    std::optional<int> alarmSensor;
  } const cases[] = {
      {EventType::Raise, Kind::Deviation, 1, "alarm_raise", "deviation", 1},
      {EventType::Acknowledge, Kind::Deviation, 1, "alarm_acknowledge", "deviation", 1},
      {EventType::Clear, Kind::Deviation, 1, "alarm_clear", "deviation", 1},
      {EventType::Raise, Kind::LimitHigh, 2, "alarm_raise", "limit_high", 2},
      {EventType::Raise, Kind::BandNotReached, 2, "alarm_raise", "band_not_reached", 2},
      {EventType::Raise, Kind::Lost, alarms::kNoSensor, "alarm_raise", "lost", {}},
      {EventType::Acknowledge,
       Kind::SetNotReached,
       alarms::kNoSensor,
       "alarm_acknowledge",
       "set_not_reached",
       {}},
      {EventType::Clear, Kind::Back, alarms::kNoSensor, "alarm_clear", "back", {}},
  };
  // A little before now, as an event decided at a reading's time is.
  const int64_t first = now - 700;
  for (size_t i = 0; i < std::size(cases); ++i)
    recorder->OnAlarmEvent(
        {cases[i].type, cases[i].kind, cases[i].sensor, first + int64_t(i), 21.4, 20.0, {}});
  recorder->OnReadingsEnd(controller::ReadingPurpose::Refresh, now);
  Stop();

  const std::vector<record::Row> rows = Rows();
  std::vector<record::Row> alarmRows;
  for (const record::Row& row : rows)
    if (row.kind == record::Kind::Alarm) alarmRows.push_back(row);
  ASSERT_EQ(alarmRows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].event + std::string(" ") + cases[i].kindWord);
    const record::Row& row = alarmRows[i];
    EXPECT_EQ(row.utcMs, first + int64_t(i));
    EXPECT_EQ(row.event, QLatin1String(cases[i].event));
    EXPECT_EQ(row.alarmKind, QLatin1String(cases[i].kindWord));
    EXPECT_EQ(row.alarmSensor, cases[i].alarmSensor);
    EXPECT_EQ(row.sensors[0].state, record::SensorState::None);
    EXPECT_EQ(row.sensors[1].state, record::SensorState::None);
    EXPECT_EQ(row.setPoint, 20.0);
    EXPECT_EQ(row.lowLimit, -40.0);
    EXPECT_EQ(row.highLimit, 120.0);
  }
  const record::Row& last = *std::find_if(rows.rbegin(), rows.rend(), [](const record::Row& r) {
    return r.kind == record::Kind::Refresh;
  });
  EXPECT_EQ(last.utcMs, now);
  EXPECT_EQ(last.event, QStringLiteral("lost"));
  EXPECT_EQ(last.sensors[0].celsius, 21.5);
  EXPECT_TRUE(last.alarmKind.isEmpty());
}

// Rows go to the file of their own local date: a run across midnight
// writes two day files, with no timer involved.
TEST_F(RecordedRunTest, MidnightStartsTheNextDaysFile) {
  const QDateTime beforeMidnight(QDate(2026, 12, 31), QTime(23, 59, 50));
  clock->wallAtZeroMs = beforeMidnight.toMSecsSinceEpoch();
  StartRecorded("");
  RunFor(30000);
  Stop();
  QStringList files;
  const std::vector<record::Row> rows = Rows(&files);
  EXPECT_EQ(files,
            (QStringList{QStringLiteral("2026-12-31.csv"), QStringLiteral("2027-01-01.csv")}));
  for (const record::Row& row : rows) {
    const QDate day = QDateTime::fromMSecsSinceEpoch(row.utcMs).date();
    EXPECT_TRUE(day == QDate(2026, 12, 31) || day == QDate(2027, 1, 1));
  }
}

}  // namespace
