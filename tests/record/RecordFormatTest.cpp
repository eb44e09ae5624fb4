// The record's format as its readers see it: rows written and read back,
// quoting, times across a change of daylight-saving time, numbers whatever
// the locale, and lines that are not rows of ours.
#include <gtest/gtest.h>
#include <locale.h>

#include <QDateTime>
#include <QLocale>

#include "platform/Texts.h"
#include "record/RecordFormat.h"

namespace {

using record::Kind;
using record::Row;
using record::SensorState;

QStringList Columns() {
  return *record::ParseHeader(QByteArray(record::kHeader));
}

Row Reading(double sensor1, std::optional<double> sensor2) {
  Row row;
  row.utcMs = QDateTime::fromString(QStringLiteral("2026-10-24T22:40:00.123Z"), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch();
  row.offsetSeconds = 7200;
  row.kind = Kind::Refresh;
  row.sensors[0] = {SensorState::Reading, sensor1};
  if (sensor2) row.sensors[1] = {SensorState::Reading, sensor2};
  row.setPoint = 20.0;
  row.lowLimit = -50.0;
  row.highLimit = 150.0;
  return row;
}

void ExpectSame(const Row& a, const Row& b) {
  EXPECT_EQ(a.utcMs, b.utcMs);
  EXPECT_EQ(a.offsetSeconds, b.offsetSeconds);
  EXPECT_EQ(a.kind, b.kind);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(a.sensors[s].state, b.sensors[s].state) << "sensor " << s + 1;
    EXPECT_EQ(a.sensors[s].celsius, b.sensors[s].celsius) << "sensor " << s + 1;
  }
  EXPECT_EQ(a.setPoint, b.setPoint);
  EXPECT_EQ(a.lowLimit, b.lowLimit);
  EXPECT_EQ(a.highLimit, b.highLimit);
  EXPECT_EQ(a.event, b.event);
  EXPECT_EQ(a.alarmKind, b.alarmKind);
  EXPECT_EQ(a.alarmSensor, b.alarmSensor);
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.note, b.note);
  EXPECT_EQ(a.program, b.program);
  EXPECT_EQ(a.programStep, b.programStep);
}

// An alarm's event as the program records it: no sensor cells, the set
// point and limits as in the rows around it.
Row Alarm(QLatin1StringView event, const char* kind, std::optional<int> sensor) {
  Row row = Reading(0, std::nullopt);
  row.kind = Kind::Alarm;
  row.sensors[0] = {};
  row.event = event;
  row.alarmKind = QString::fromLatin1(kind);
  row.alarmSensor = sensor;
  return row;
}

TEST(RecordFormat, RowsReadBackAsWritten) {
  std::vector<Row> rows;
  rows.push_back(Reading(23.4, 21.9));
  rows.push_back(Reading(-0.1, std::nullopt));  // one sensor: its columns empty
  Row start;
  start.utcMs = 0;
  start.kind = Kind::Start;
  start.event = record::kEventDemo;
  rows.push_back(start);  // nothing known yet: every number empty
  Row lost = Reading(99.9, 0.30000000000000004);
  lost.kind = Kind::Set;
  lost.sensors[0] = {SensorState::NoReply, std::nullopt};
  lost.sensors[1] = {SensorState::Open, std::nullopt};
  lost.event = record::kEventLost;
  rows.push_back(lost);
  Row held = Reading(1e-7, -273.15);
  held.sensors[1] = {SensorState::Held, std::nullopt};
  held.offsetSeconds = -(9 * 3600 + 30 * 60);  // a negative half-hour zone
  held.event = record::kEventBack;
  rows.push_back(held);
  rows.push_back(Alarm(record::kEventAlarmRaise, "deviation", 1));
  rows.push_back(Alarm(record::kEventAlarmAcknowledge, "limit_high", 2));
  rows.push_back(Alarm(record::kEventAlarmClear, "lost", std::nullopt));  // the module's
  Row later = Alarm(record::kEventAlarmRaise, "smoke", 1);                // a later version's kind
  later.setPoint.reset();
  rows.push_back(later);

  for (const Row& row : rows) {
    const QByteArray line = record::FormatRow(row);
    ASSERT_TRUE(line.endsWith('\n'));
    ASSERT_EQ(line.count('\n'), 1);
    const auto back = record::ParseRow(line.chopped(1), Columns());
    ASSERT_TRUE(back.has_value()) << line.constData();
    ExpectSame(row, *back);
  }
  EXPECT_EQ(record::FormatRow(rows[0]).toStdString(),
            "2026-10-25T00:40:00.123+02:00,refresh,23.4,reading,21.9,reading,20,-50,150,,,,,,,\n");
  EXPECT_EQ(record::FormatRow(rows[1]).toStdString(),
            "2026-10-25T00:40:00.123+02:00,refresh,-0.1,reading,,,20,-50,150,,,,,,,\n");
  EXPECT_EQ(record::FormatRow(rows[2]).toStdString(),
            "1970-01-01T00:00:00.000+00:00,start,,,,,,,,demo,,,,,,\n");
  EXPECT_EQ(record::FormatRow(rows[5]).toStdString(),
            "2026-10-25T00:40:00.123+02:00,alarm,,,,,20,-50,150,alarm_raise,deviation,1,,,,\n");
  EXPECT_EQ(record::FormatRow(rows[7]).toStdString(),
            "2026-10-25T00:40:00.123+02:00,alarm,,,,,20,-50,150,alarm_clear,lost,,,,,\n");
}

// A note row and a Set's source: the note's cell by the note rule, read back
// as the person wrote it; a spreadsheet sees no formula.
TEST(RecordFormat, NotesAndSourcesReadBackAsWritten) {
  struct Case {
    const char* text;
    const char* cell;  // as the file holds it
  } const cases[] = {
      {"lid opened for a sample", "lid opened for a sample"},
      {"door, then lid", "\"door, then lid\""},
      {"said \"hot\"", "\"said \"\"hot\"\"\""},
      {"=1+2", "'=1+2"},
      {"-5 degrees", "'-5 degrees"},
      {"@home", "'@home"},
      {"'quoted", "''quoted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Row note = Reading(0, std::nullopt);
    note.kind = Kind::Note;
    note.sensors[0] = {};
    note.source = QStringLiteral("quorvinctl:alice");
    note.note = QString::fromUtf8(c.text);
    const QByteArray line = record::FormatRow(note);
    EXPECT_EQ(line, "2026-10-25T00:40:00.123+02:00,note,,,,,20,-50,150,,,,quorvinctl:alice," +
                        QByteArray(c.cell) + ",,\n");
    const auto back = record::ParseRow(line.chopped(1), Columns());
    ASSERT_TRUE(back.has_value());
    ExpectSame(*back, note);
  }
  Row set = Reading(21, std::nullopt);
  set.kind = Kind::Set;
  set.event = record::kEventSetSent;
  set.source = QString(record::kSourceWindow);
  set.program = QStringLiteral("ramp, slow");
  set.programStep = 3;
  const QByteArray line = record::FormatRow(set);
  EXPECT_TRUE(line.endsWith(",set_sent,,,window,,\"ramp, slow\",3\n")) << line.data();
  const auto back = record::ParseRow(line.chopped(1), Columns());
  ASSERT_TRUE(back.has_value());
  ExpectSame(*back, set);
  // A program step is a whole number from 1.
  const QByteArray base = line.left(line.lastIndexOf(',') + 1);
  for (const char* step : {"0", "-1", "1.5", "01", "x"})
    EXPECT_FALSE(record::ParseRow(base + step, Columns()).has_value()) << step;
}

TEST(RecordFormat, QuotesWhereRfc4180AsksAndReadsQuotesBack) {
  // A later version's extra columns, quoted by whoever wrote them.
  const auto columns =
      record::ParseHeader(QByteArray(record::kHeader) + ",\"note, free\",\"say \"\"hi\"\"\"");
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(columns->at(16), "note, free");
  EXPECT_EQ(columns->at(17), "say \"hi\"");
  const QByteArray base = record::FormatRow(Reading(23.4, std::nullopt)).chopped(1);
  const auto row = record::ParseRow(base + ",\"a,b\",\"x\"\"y\"", *columns);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->sensors[0].celsius, 23.4);
  // A field of ours may be quoted too.
  const auto quoted = record::ParseRow(
      "\"2026-10-25T00:40:00.123+02:00\",\"refresh\",\"23.4\",reading,,,,,,,,,,,,", Columns());
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->sensors[0].celsius, 23.4);

  // A kind from a later version with a comma in it is written quoted.
  Row odd = Reading(1, std::nullopt);
  odd.kind = Kind::Other;
  odd.kindText = QStringLiteral("a,\"b\"");
  EXPECT_TRUE(record::FormatRow(odd).contains(",\"a,\"\"b\"\"\","));
}

TEST(RecordFormat, TimesCarryTheirOffsetAcrossAChangeOfDaylightSavingTime) {
  // Berlin, 2026-10-25: 02:30 comes twice, first in summer time, then not.
  struct Case {
    const char* utc;
    int offset;
    const char* text;
  } cases[] = {
      {"2026-10-25T00:30:00.000Z", 7200, "2026-10-25T02:30:00.000+02:00"},
      {"2026-10-25T01:30:00.000Z", 3600, "2026-10-25T02:30:00.000+01:00"},
      {"2026-03-29T00:59:59.999Z", 3600, "2026-03-29T01:59:59.999+01:00"},
      {"2026-03-29T01:00:00.000Z", 7200, "2026-03-29T03:00:00.000+02:00"},
      {"2026-06-30T23:59:59.999Z", -14400, "2026-06-30T19:59:59.999-04:00"},
      {"2026-06-30T23:15:00.000Z", 20700, "2026-07-01T05:00:00.000+05:45"},
  };
  for (const Case& c : cases) {
    const int64_t utcMs =
        QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODateWithMs).toMSecsSinceEpoch();
    EXPECT_EQ(platform::OffsetTimeText(utcMs, c.offset), QString::fromLatin1(c.text));
    Row row = Reading(20, std::nullopt);
    row.utcMs = utcMs;
    row.offsetSeconds = c.offset;
    const auto back = record::ParseRow(record::FormatRow(row).chopped(1), Columns());
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(back->utcMs, utcMs) << c.text;
    EXPECT_EQ(back->offsetSeconds, c.offset) << c.text;
  }
}

TEST(RecordFormat, NumbersUseAPointWhateverTheLocale) {
  const QLocale before;
  const std::string cBefore = setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE", "fr_FR", "ar_EG", "hi_IN", "C"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    // The C library's locale too, where the system has it.
    setlocale(LC_ALL, (std::string(name) + ".UTF-8").c_str());
    const QByteArray line = record::FormatRow(Reading(-1234.5, 0.25));
    EXPECT_TRUE(line.contains(",-1234.5,reading,0.25,reading,20,-50,150,")) << name << line.data();
    EXPECT_EQ(platform::NumberText(1e-7), "1e-07") << name;
    const auto back = record::ParseRow(line.chopped(1), Columns());
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(back->sensors[0].celsius, -1234.5) << name;
  }
  QLocale::setDefault(before);
  setlocale(LC_ALL, cBefore.c_str());
}

// The header of the versions before alarms: the first ten columns.
QStringList EarlierColumns() {
  return Columns().mid(0, record::kBaseColumnCount);
}

TEST(RecordFormat, LinesThatAreNotRowsOfOursAreRefused) {
  const QByteArray good = record::FormatRow(Reading(23.4, 21.9)).chopped(1);
  ASSERT_TRUE(record::ParseRow(good, Columns()).has_value());
  // Each as the versions before alarms wrote it, and with the two alarm
  // cells after it.
  const char* bad[] = {
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,reading,21.9,reading,20,-50,150",  // 9 fields
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,reading,21.9,reading,20,-50,150,,",
      "2026-10-25T00:40:00.123,refresh,23.4,reading,,,,,,",       // no offset: no instant
      "25.10.2026 00:40,refresh,23.4,reading,,,,,,",              // not ISO 8601
      "2026-10-25T00:40:00.123+02:00,refresh,23,4,reading,,,,,",  // a decimal comma
      "2026-10-25T00:40:00.123+02:00,refresh,\"23,4\",reading,,,,,,",
      "2026-10-25T00:40:00.123+02:00,refresh,nan,reading,,,,,,",
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,,,,,,,",     // a number without a reading
      "2026-10-25T00:40:00.123+02:00,refresh,,reading,,,,,,",  // a reading without a number
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,no_reply,,,,,,",
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,READING,,,,,,",
      "2026-10-25T00:40:00.123+02:00,,,,,,,,,",  // no kind
      "2026-10-25T00:40:00.123+02:00,Refresh!,,,,,,,,",
      "2026-10-25T00:40:00.123+02:00,refresh,,,,,,,,Lost",
      "2026-10-25T00:40:00.123+02:00,refresh,,,,,abc,,,",
      "2026-10-25T00:40:00.123+02:00,refresh,,,,,,,,lost\r",  // a CRLF line end left on
      "\"2026-10-25T00:40:00.123+02:00,refresh,,,,,,,,",      // a quote left open
      "2026-10-25T00:40:00.123+02:00,\"refresh\"x,,,,,,,,",
  };
  for (const char* line : bad) {
    EXPECT_FALSE(record::ParseRow(QByteArray(line), EarlierColumns()).has_value()) << line;
    EXPECT_FALSE(record::ParseRow(QByteArray(line) + ",,,,,,", Columns()).has_value()) << line;
  }
  // Alarm cells that are not ours.
  const QByteArray alarm = "2026-10-25T00:40:00.123+02:00,alarm,,,,,20,-50,150,alarm_raise,";
  ASSERT_TRUE(record::ParseRow(alarm + "deviation,2,,,,", Columns()).has_value());
  for (const char* cells : {"deviation,3", "deviation,0", "deviation,01", "deviation, 1",
                            "deviation,1.0", "Deviation,1", "limit high,1", "lost,module"})
    EXPECT_FALSE(record::ParseRow(alarm + cells + ",,,,", Columns()).has_value()) << cells;

  // Kinds and events of a later version are rows all the same.
  const auto later = record::ParseRow(
      "2026-10-25T00:40:00.123+02:00,calibrate,,,,,,,,probe_swapped,,,,,,", Columns());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->kind, Kind::Other);
  EXPECT_EQ(later->kindText, "calibrate");

  EXPECT_FALSE(record::ParseHeader("date,temperature").has_value());
  EXPECT_FALSE(record::ParseHeader("time,kind,sensor1_c").has_value());
  EXPECT_FALSE(record::ParseHeader(QByteArray(record::kHeader).toUpper()).has_value());
}

// Day files of the versions before alarms keep being read; the alarm cells
// are found by their names wherever a header puts them after the first ten.
TEST(RecordFormat, HeadersWithAndWithoutTheAlarmColumns) {
  const QByteArray earlierHeader =
      "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,set_point_c,low_limit_c,"
      "high_limit_c,event";
  const QByteArray earlierRow =
      "2026-10-25T00:40:00.123+02:00,refresh,23.4,reading,,,20,-50,150,back";
  const QByteArray alarmRow = "2026-10-25T00:40:00.123+02:00,alarm,,,,,20,-50,150,alarm_raise";
  struct Case {
    const char* name;
    QByteArray header;
    QByteArray earlierCells;  // after earlierRow
    QByteArray alarmCells;    // after alarmRow, in this header's order; empty: none
    std::optional<int> alarmSensor;
    bool current;  // the writer's own header
    QStringList unknown;
  } const cases[] = {
      {"earlier", earlierHeader, "", "", {}, false, {}},
      {"alarms, before notes",
       QByteArray(record::kHeader).split(',').mid(0, record::kAlarmColumnCount).join(','),
       ",,",
       ",limit_low,2",
       2,
       false,
       {}},
      {"current", QByteArray(record::kHeader), ",,,,,,", ",limit_low,2,,,,", 2, true, {}},
      {"later",
       QByteArray(record::kHeader) + ",humidity",
       ",,,,,,,x",
       ",limit_low,2,,,,,x",
       2,
       false,
       {"humidity"}},
      {"kind only", earlierHeader + ",alarm_kind", ",", ",limit_low", {}, false, {}},
      {"reordered",
       earlierHeader + ",humidity,alarm_sensor,alarm_kind",
       ",,,",
       ",x,2,limit_low",
       2,
       false,
       {"humidity"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto columns = record::ParseHeader(c.header);
    ASSERT_TRUE(columns.has_value());
    EXPECT_EQ(record::IsCurrentHeader(*columns), c.current);
    EXPECT_EQ(record::UnknownColumns(*columns), c.unknown);
    const auto reading = record::ParseRow(earlierRow + c.earlierCells, *columns);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->sensors[0].celsius, 23.4);
    EXPECT_EQ(reading->event, "back");
    EXPECT_TRUE(reading->alarmKind.isEmpty());
    EXPECT_FALSE(reading->alarmSensor.has_value());
    if (c.alarmCells.isEmpty()) continue;
    const auto alarm = record::ParseRow(alarmRow + c.alarmCells, *columns);
    ASSERT_TRUE(alarm.has_value());
    EXPECT_EQ(alarm->kind, Kind::Alarm);
    EXPECT_EQ(alarm->event, record::kEventAlarmRaise);
    EXPECT_EQ(alarm->alarmKind, "limit_low");
    EXPECT_EQ(alarm->alarmSensor, c.alarmSensor);
  }
  // Twelve fields under the earlier header, ten under ours: not rows.
  EXPECT_FALSE(
      record::ParseRow(alarmRow + ",limit_low,2", *record::ParseHeader(earlierHeader)).has_value());
  EXPECT_FALSE(record::ParseRow(earlierRow, Columns()).has_value());
}

TEST(RecordFormat, DayFileNames) {
  const QDate day(2026, 10, 25);
  EXPECT_EQ(record::DayFileName(day), "2026-10-25.csv");
  EXPECT_EQ(record::DayFileName(day, 2), "2026-10-25.2.csv");
  EXPECT_EQ(record::ParseDayFileName("2026-10-25.csv"), std::make_pair(day, 1));
  EXPECT_EQ(record::ParseDayFileName("2026-10-25.12.csv"), std::make_pair(day, 12));
  for (const char* name :
       {"2026-10-25.1.csv", "2026-10-25.02.csv", "2026-10-25.x.csv", "2026-13-25.csv",
        "2026-10-25.csv~", "2026-10-25csv", "notes.csv", "2026-10-25..csv", "2026-10-25.-2.csv"})
    EXPECT_FALSE(record::ParseDayFileName(QString::fromLatin1(name)).has_value()) << name;
}

}  // namespace

using namespace Qt::StringLiterals;

// A note's text as the record holds it: the cell, its bytes in the file,
// and the text a reader gets back from the cell.
TEST(RecordNotes, TextBecomesOneSafeCell) {
  struct Case {
    const char* why;
    QString text;
    QString cell;      // NoteCell
    QByteArray field;  // as the file holds it
    QString readBack;  // NoteFromCell(cell)
  };
  const QString sixHundred(600, u'x');
  const QString fiveHundred(500, u'x');
  // 499 letters, then a character outside the BMP (two UTF-16 units) as the
  // 500th and another as the 501st: the cut falls between whole characters.
  const QString astral = QString(499, u'y') + QString::fromUtf8("\xF0\x9F\x8C\xA1\xF0\x9F\x8C\xA1");
  const QString astralCut = QString(499, u'y') + QString::fromUtf8("\xF0\x9F\x8C\xA1");
  const Case cases[] = {
      {"plain", u"lid opened for a sample"_s, u"lid opened for a sample"_s,
       "lid opened for a sample", u"lid opened for a sample"_s},
      {"comma: quoted", u"lid open, sample out"_s, u"lid open, sample out"_s,
       "\"lid open, sample out\"", u"lid open, sample out"_s},
      {"quotes: doubled", u"the \"big\" bath"_s, u"the \"big\" bath"_s, "\"the \"\"big\"\" bath\"",
       u"the \"big\" bath"_s},
      {"line ends and tabs: one line", u"lid\r\nopen\tnow\n"_s, u"lid  open now"_s, "lid  open now",
       u"lid  open now"_s},
      {"Unicode line separator", u"a\u2028b"_s, u"a b"_s, "a b", u"a b"_s},
      {"formula", u"=1+2"_s, u"'=1+2"_s, "'=1+2", u"=1+2"_s},
      {"formula with a comma", u"=SUM(A1,A2)"_s, u"'=SUM(A1,A2)"_s, "\"'=SUM(A1,A2)\"",
       u"=SUM(A1,A2)"_s},
      {"plus", u"+5 K"_s, u"'+5 K"_s, "'+5 K", u"+5 K"_s},
      {"minus", u"-40 test"_s, u"'-40 test"_s, "'-40 test", u"-40 test"_s},
      {"at", u"@here"_s, u"'@here"_s, "'@here", u"@here"_s},
      {"formula behind spaces and a tab", u" \t=cmd"_s, u"'=cmd"_s, "'=cmd", u"=cmd"_s},
      {"an apostrophe of its own reads back", u"'quoted'"_s, u"''quoted'"_s, "''quoted'",
       u"'quoted'"_s},
      {"formula character inside", u"a=b"_s, u"a=b"_s, "a=b", u"a=b"_s},
      {"500 characters: whole", fiveHundred, fiveHundred, fiveHundred.toUtf8(), fiveHundred},
      {"600 characters: cut at 500", sixHundred, fiveHundred, fiveHundred.toUtf8(), fiveHundred},
      {"cut between whole characters", astral, astralCut, astralCut.toUtf8(), astralCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString cell = record::NoteCell(c.text);
    EXPECT_EQ(cell, c.cell);
    EXPECT_EQ(record::CsvField(cell), c.field);
    EXPECT_EQ(record::NoteFromCell(cell), c.readBack);
  }
}

TEST(RecordNotes, RefusalSaysWhyOrNothing) {
  EXPECT_EQ(record::NoteRefusal(u"lid opened"_s), QString());
  EXPECT_EQ(record::NoteRefusal(QString(500, u'x')), QString());
  // Counted on one line: 500 characters and line ends at either end fit.
  EXPECT_EQ(record::NoteRefusal(u"\n"_s + QString(500, u'x') + u"\r\n"_s), QString());
  EXPECT_EQ(record::NoteRefusal(QString(501, u'x')),
            u"A note is at most 500 characters long; this one has 501."_s);
  EXPECT_EQ(record::NoteRefusal(u" \t\n"_s), u"A note needs some text."_s);
  EXPECT_EQ(record::NoteRefusal(QString()), u"A note needs some text."_s);
}
