// What the plot is given to draw: where the lines break, what a held row
// draws, the set point's steps, the events; the thinning that keeps spikes
// and breaks at every zoom; and the time axis's ticks in local time across a
// DST change (the suite runs with TZ=Europe/Berlin).
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>

#include "history/Decimate.h"
#include "history/EventLayer.h"
#include "history/RecordModel.h"
#include "history/TimeTicker.h"
#include "record/Lines.h"
#include "tests/history/RecordMaker.h"

namespace {

using history::Line;
using history::RecordModel;
using record::Kind;
using record::Row;
using record::SensorState;

constexpr int64_t kT0 = 1790000000000;

Row Reading(int i, double s1, std::optional<double> s2 = std::nullopt, double setPoint = 40) {
  return RecordMaker::Reading(kT0 + i * 2000, Kind::Refresh, s1, s2, setPoint);
}
Row Stateless(int i, Kind kind, SensorState state, std::optional<double> setPoint = 40) {
  return RecordMaker::Stateless(kT0 + i * 2000, kind, state, true, setPoint);
}

// A line as text: "v v | v" with "|" for a break, to compare at a glance.
std::string Shape(const Line& line) {
  std::string text;
  for (double v : line.values) {
    if (!text.empty()) text += ' ';
    text += std::isnan(v) ? std::string("|") : QString::number(v).toStdString();
  }
  return text;
}

TEST(RecordModel, LinesBreakWhereNoWholeReadingCameAndHeldRowsDrawTheLastReading) {
  RecordModel model;
  Row held = Reading(2, 0, 0);
  held.sensors[0] = {SensorState::Held, std::nullopt};
  held.sensors[1] = {SensorState::Reading, 22.0};
  Row open = Reading(5, 0, 0);
  open.sensors[0] = {SensorState::Open, std::nullopt};
  open.sensors[1] = {SensorState::Reading, 25.0};
  model.Append(
      {Stateless(0, Kind::Start, SensorState::None, std::nullopt), Reading(1, 1, 21), held,
       Reading(3, 3, 23), Stateless(4, Kind::Refresh, SensorState::NoReply), open,
       Reading(6, 6, 26), Stateless(7, Kind::Stop, SensorState::None),
       // The program again, an hour later, without a reading yet.
       RecordMaker::Stateless(kT0 + 3600000, Kind::Start, SensorState::None, true, std::nullopt),
       RecordMaker::Reading(kT0 + 3602000, Kind::Refresh, 9, 29, 40.0)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor1)), "1 1 3 | 6 | 9");
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor2)), "21 22 23 | 25 26 | 29");
  // The stop row reads nothing and breaks nothing; the next run's start
  // row does.
  EXPECT_TRUE(model.Dual());
  const std::vector<std::string> words = [&] {
    std::vector<std::string> w;
    for (const auto& e : model.Events()) w.push_back(e.word.toStdString());
    return w;
  }();
  EXPECT_EQ(words, (std::vector<std::string>{"start", "stop", "start"}));
}

TEST(RecordModel, TheSetPointIsAStepLineThatEndsWithItsRunAndRowsApartBreak) {
  RecordModel model;
  Row set = Reading(3, 30, std::nullopt, 60);
  set.kind = Kind::Set;
  set.event = record::kEventSetSent;
  model.Append({Stateless(0, Kind::Start, SensorState::None, std::nullopt), Reading(1, 20),
                Reading(2, 25), set, Reading(4, 40, std::nullopt, 60)});
  const Line& sp = model.Get(RecordModel::kSetPoint);
  EXPECT_EQ(Shape(sp), "40 60");
  EXPECT_EQ(sp.keys[1], history::KeyOf(set));
  ASSERT_TRUE(model.Tail(RecordModel::kSetPoint));
  EXPECT_EQ(model.Tail(RecordModel::kSetPoint)->second, 60.0);

  // Two minutes without a row (the PC asleep): every line breaks, the set
  // point's step ending at the last row before.
  model.Append(
      {RecordMaker::Reading(kT0 + 4 * 2000 + 120000, Kind::Refresh, 41, std::nullopt, 60.0)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor1)), "20 25 30 40 | 41");
  EXPECT_EQ(Shape(sp), "40 60 60 | 60");
  EXPECT_EQ(sp.keys[2], history::KeyOf(Reading(4, 0)));
}

// A program's plan from its rows, for a past program too: its set points
// as they went out, broken at its pause and at its end; the operator's set
// point is no part of it.
TEST(RecordModel, TheProgramsPlanIsAStepLineOfItsSetPointsUpToItsEnd) {
  const auto set = [](int i, double celsius, const char* program) {
    Row row = Reading(i, 20, std::nullopt, celsius);
    row.kind = Kind::Set;
    row.event = record::kEventSetSent;
    row.source = program ? QStringLiteral("program:%1").arg(QLatin1String(program))
                         : QStringLiteral("window");
    if (program) {
      row.program = QLatin1String(program);
      row.programStep = 1;
    }
    return row;
  };
  const auto event = [](int i, QLatin1StringView word, double setPoint) {
    Row row = Stateless(i, Kind::Program, SensorState::None, setPoint);
    row.event = word;
    row.program = QStringLiteral("warm");
    return row;
  };
  RecordModel model;
  model.Append({Stateless(0, Kind::Start, SensorState::None, std::nullopt), set(1, 25, nullptr),
                event(2, record::kEventProgramStart, 25), set(3, 20, "warm"), set(8, 21, "warm"),
                set(13, 22, "warm"), event(14, record::kEventProgramPause, 22),
                set(15, 18, nullptr), event(20, record::kEventProgramResume, 18),
                set(21, 22, "warm"), event(30, record::kEventProgramEnd, 22),
                Reading(31, 20, std::nullopt, 22)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kPlanned)), "20 21 22 22 | 22 22 |");
  EXPECT_FALSE(model.Tail(RecordModel::kPlanned));
  EXPECT_EQ(Shape(model.Get(RecordModel::kSetPoint)), "25 20 21 22 18 22");
}

// Alarm rows read nothing: the lines run through them, their settings
// draw as any row's, and each event is a mark naming its alarm.
TEST(RecordModel, AlarmRowsAreMarksAndBreakNoLine) {
  const auto alarm = [](int64_t atMs, QLatin1StringView event, const char* kind,
                        std::optional<int> sensor) {
    Row row = RecordMaker::Stateless(atMs, Kind::Alarm, SensorState::None, true, 40);
    row.event = event;
    row.alarmKind = QString::fromLatin1(kind);
    row.alarmSensor = sensor;
    return row;
  };
  RecordModel model;
  model.Append(
      {Reading(0, 20, 21), alarm(kT0 + 1000, record::kEventAlarmRaise, "limit_high", 2),
       Reading(1, 22, 23), alarm(kT0 + 2000, record::kEventAlarmAcknowledge, "limit_high", 2),
       alarm(kT0 + 2001, record::kEventAlarmRaise, "lost", std::nullopt), Reading(2, 24, 25),
       alarm(kT0 + 5000, record::kEventAlarmClear, "limit_high", 2), Reading(3, 26, 27)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor1)), "20 22 24 26");
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor2)), "21 23 25 27");
  EXPECT_EQ(Shape(model.Get(RecordModel::kSetPoint)), "40");
  std::vector<std::string> marks;
  for (const auto& e : model.Events())
    marks.push_back(history::EventLayer::TextOf(e.word, e.alarm).toStdString());
  EXPECT_EQ(marks, (std::vector<std::string>{"alarm: high limit S2", "seen: high limit S2",
                                             "alarm: module lost", "cleared: high limit S2"}));
  EXPECT_NE(history::EventLayer::ColourOf(QString(record::kEventAlarmRaise)),
            history::EventLayer::ColourOf(QString(record::kEventAlarmClear)));
}

// A note is a mark with its text, kept whole in the model (the mark cuts it
// to its width) and through a day's summary.
TEST(RecordModel, NotesAreMarksWithTheirText) {
  Row note = RecordMaker::Stateless(kT0 + 1000, Kind::Note, SensorState::None, true, 40);
  note.source = QStringLiteral("quorvinctl:alice");
  note.note = QStringLiteral("lid opened, sample \"B\"");
  RecordModel model;
  model.Append({Reading(0, 20, 21), note, Reading(1, 22, 23)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor1)), "20 22");
  ASSERT_EQ(model.Events().size(), 1u);
  const history::EventMark& mark = model.Events()[0];
  EXPECT_EQ(mark.word, "note");
  EXPECT_EQ(mark.note, note.note);
  EXPECT_EQ(history::EventLayer::TextOf(mark.word, mark.note),
            QStringLiteral("note: lid opened, sample \"B\""));

  record::LineMaker maker;
  struct Sink : record::LineSink {
    void Point(record::LineId, double, double) override {}
    void Event(const record::LineEvent& e) override { events.push_back(e); }
    std::vector<record::LineEvent> events;
  } sink;
  maker.Take(note, sink);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].note, note.note);
}

TEST(RecordModel, RowsOlderThanTheNewestAreMergedInOrder) {
  RecordModel model;
  model.Append({Reading(0, 0), Reading(2, 2)});
  model.Append({Reading(1, 1), Reading(3, 3)});
  EXPECT_EQ(Shape(model.Get(RecordModel::kSensor1)), "0 1 2 3");
  const record::Row* near = model.RowNear(history::KeyOf(Reading(1, 0)) + 0.4, 1.0);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near->sensors[0].celsius, 1.0);
  EXPECT_EQ(model.RowNear(history::KeyOf(Reading(9, 0)), 1.0), nullptr);
}

TEST(NewestRange, TheNewestDayOrAllOfAShorterRecordAtLeastAMinuteWide) {
  using Span = std::pair<double, double>;
  const std::pair<Span, Span> cases[] = {
      {{1000, 4600}, {1000, 4600}},                    // an hour: all of it
      {{0, 3 * 86400.0}, {2 * 86400.0, 3 * 86400.0}},  // three days: the last
      {{5000, 5010}, {4950, 5010}},                    // ten seconds: a minute
      {{5000, 5000}, {4940, 5000}},                    // one row
  };
  for (const auto& [span, shown] : cases) EXPECT_EQ(history::NewestRange(span, 86400), shown);
}

// A week of a row every 2 s on 1000 columns, one row a spike, a few rows a
// gap.
Line Week(int spikeAt, double spike, int gapFrom, int gapRows) {
  Line line;
  for (int i = 0; i < 302400; ++i) {
    line.keys.push_back(i * 2.0);
    double v = 20 + 0.1 * std::sin(i * 0.01);
    if (i == spikeAt) v += spike;
    if (i >= gapFrom && i < gapFrom + gapRows) v = NAN;
    line.values.push_back(v);
  }
  return line;
}

TEST(Decimate, AOneRowSpikeAndASubPixelGapSurviveZoomingOut) {
  const Line line = Week(123457, 7.5, 200001, 3);
  QVector<double> keys, values;
  history::Decimate(line, 0, 604800, 1000, keys, values);
  EXPECT_LE(keys.size(), 4 * 1000 + 10);
  double highest = -1e9;
  for (double v : values)
    if (!std::isnan(v)) highest = std::max(highest, v);
  EXPECT_NEAR(highest, line.values[123457], 1e-9);
  // The gap (6 s, a hundredth of a column) is still a break, and no point
  // of the line lies inside it.
  int breaks = 0;
  for (qsizetype i = 0; i < keys.size(); ++i) {
    if (std::isnan(values[i])) {
      ++breaks;
      EXPECT_GE(keys[i], 200001 * 2.0);
      EXPECT_LT(keys[i], 200004 * 2.0);
    } else {
      EXPECT_FALSE(keys[i] >= 200001 * 2.0 && keys[i] < 200004 * 2.0);
    }
  }
  EXPECT_EQ(breaks, 1);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(Decimate, FewPointsAreAllDrawnWithOneBeyondEachEdge) {
  const Line line = Week(-1, 0, -10, 0);
  QVector<double> keys, values;
  history::Decimate(line, 1000, 1100, 800, keys, values);
  ASSERT_EQ(keys.size(), 53);  // 1000 to 1100 every 2 s, and one each side
  EXPECT_EQ(keys.front(), 998);
  EXPECT_EQ(keys.back(), 1102);
  history::Decimate(Line(), 0, 1, 10, keys, values);
  EXPECT_TRUE(keys.isEmpty());
}

double At(int y, int mo, int d, int h, int mi) {
  return double(QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch());
}

TEST(TimeTicker, TicksFallOnRoundLocalTimesAndADstChangeRepeatsAnHourWithoutAFold) {
  ASSERT_EQ(QDateTime(QDate(2026, 10, 25), QTime(1, 0)).timeZoneAbbreviation().isEmpty(), false);
  history::TimeTicker ticker;
  // Berlin falls back at 03:00 CEST on 25 October 2026: 02:00 to 03:00 twice.
  const double from = At(2026, 10, 25, 0, 0), to = from + 6 * 3600;  // six real hours
  const QVector<double> ticks = ticker.Ticks(QCPRange(from, to));
  const QVector<QString> labels = ticker.Labels(ticks);
  QStringList shown;
  for (const QString& label : labels) shown.append(label.section(u'\n', 0, 0));
  EXPECT_EQ(shown.join(u' '), QStringLiteral("00:00 01:00 02:00 02:00 03:00 04:00 05:00"));
  EXPECT_TRUE(labels.front().contains(QStringLiteral("2026-10-25")));
  for (qsizetype i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 3600);

  // Spring forward, 29 March 2026: 02:00 does not exist.
  const double spring = At(2026, 3, 29, 0, 0);
  shown.clear();
  for (const QString& label : ticker.Labels(ticker.Ticks(QCPRange(spring, spring + 5 * 3600))))
    shown.append(label.section(u'\n', 0, 0));
  EXPECT_EQ(shown.join(u' '), QStringLiteral("00:00 01:00 03:00 04:00 05:00 06:00"));

  // A week: midnights, a day apart or two.
  const QVector<double> days = ticker.Ticks(QCPRange(from, from + 7 * 86400));
  ASSERT_GE(days.size(), 3);
  for (double tick : days)
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(qint64(tick)).time(), QTime(0, 0));
}

// A year: a handful of dated ticks, whose labels fit side by side in a
// plot of a window's width (they were thirteen, printed over one another).
TEST(TimeTicker, AYearHasFewTicksThatFitSideBySide) {
  history::TimeTicker ticker;
  const double from = At(2025, 12, 1, 0, 0);
  const QVector<double> ticks = ticker.Ticks(QCPRange(from, from + 365 * 86400.0));
  const QVector<QString> labels = ticker.Labels(ticks);
  ASSERT_GE(ticks.size(), 2);
  EXPECT_LE(ticks.size(), 7);
  for (const QString& label : labels)
    EXPECT_EQ(label.size(), 10) << label.toStdString();  // yyyy-MM-dd, some 70 pixels
  // A 1000-pixel plot gives each label its share of the year.
  EXPECT_GE(1000.0 * (ticks[1] - ticks[0]) / (365 * 86400.0), 100.0);
}

}  // namespace
