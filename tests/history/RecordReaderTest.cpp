// The record's reader on the folders it meets: whole day files, files being
// written, files cut or padded by a power cut, files of other programs or
// versions, a day's second file, no files at all, rows no module wrote
// (a temperature beyond any module's, a date far ahead, a line without
// end); and polling, which reads only what was added.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "record/RecordReader.h"
#include "tests/history/RecordMaker.h"

namespace {

using record::Kind;
using record::ReadNote;
using record::RecordReader;
using record::Row;

constexpr int64_t kT0 = 1790000000000;  // 2026-09-21, a Monday
const QByteArray kHeaderLine = QByteArray(record::kHeader) + '\n';

QByteArray Line(int64_t utcMs, double celsius, const char* kind = "refresh") {
  Row row = RecordMaker::Reading(utcMs, Kind::Refresh, celsius, std::nullopt, 40.0);
  if (QByteArray(kind) != "refresh") row.kind = Kind::Set;
  return record::FormatRow(row);
}

// The line as a version without alarms wrote it: the first ten cells.
QByteArray EarlierLine(int64_t utcMs, double celsius) {
  return Line(utcMs, celsius).replace(",,,,,,\n", "\n");
}
const QByteArray kEarlierHeaderLine =
    QByteArray(record::kHeader).left(QByteArray(record::kHeader).indexOf(",alarm_kind")) + '\n';

class ReaderTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir.filePath(name); }
  void Write(const QString& name, const QByteArray& bytes, bool append = false) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The notes on one file, or on the folder for an empty name.
  QStringList NotesOn(const RecordReader& reader, const QString& file) const {
    QStringList what;
    for (const ReadNote& note : reader.Notes())
      if (note.file == file) what.append(note.what);
    return what;
  }
  static std::vector<double> Celsius(const std::vector<Row>& rows) {
    std::vector<double> values;
    for (const Row& row : rows) values.push_back(row.sensors[0].celsius.value_or(-999));
    return values;
  }

  QTemporaryDir dir;
};

// Each damaged file next to a whole one: what is read, and what the notes
// say was skipped.
struct Damage {
  const char* name;
  QByteArray bytes;          // the damaged day file, 2026-09-22.csv
  std::vector<double> read;  // sensor 1 of the rows read from it
  const char* note;          // a note on the file that says so ("" for none)
  qsizetype skipped;         // lines counted as not read
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedFileTest : public ReaderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, ReadsTheRestAndSaysWhatItSkipped) {
  const Damage& d = GetParam();
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0));
  Write(QStringLiteral("2026-09-22.csv"), d.bytes);
  RecordReader reader(dir.path());
  const auto batch = reader.Poll();
  std::vector<double> expected = {1.0};
  expected.insert(expected.end(), d.read.begin(), d.read.end());
  EXPECT_EQ(Celsius(batch.rows), expected);
  const QStringList notes = NotesOn(reader, QStringLiteral("2026-09-22.csv"));
  if (*d.note)
    EXPECT_TRUE(notes.join(u'|').contains(QString::fromUtf8(d.note)))
        << notes.join(u'|').toStdString();
  else
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u'|').toStdString();
  EXPECT_TRUE(NotesOn(reader, QStringLiteral("2026-09-21.csv")).isEmpty());
  EXPECT_EQ(reader.SkippedRows(), d.skipped);
}

const int64_t kDay2 = kT0 + 86400000;
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        Damage{
            "Whole", kHeaderLine + Line(kDay2, 2.0) + Line(kDay2 + 2000, 3.0), {2.0, 3.0}, "", 0},
        Damage{"PartialLastLine",
               kHeaderLine + Line(kDay2, 2.0) + Line(kDay2 + 2000, 3.0).left(30),
               {2.0},
               "a last line without its end",
               1},
        Damage{"TrailingNulBytes",
               kHeaderLine + Line(kDay2, 2.0) + QByteArray(4096, '\0'),
               {2.0},
               "4096 NUL bytes at the end",
               0},
        Damage{"LinesChangedByHand",
               kHeaderLine + Line(kDay2, 2.0) + "hello,world\n" +
                   Line(kDay2 + 2000, 3.0).replace("reading", "reeding") + "\n" +
                   Line(kDay2 + 4000, 4.0),
               {2.0, 4.0},
               "2 lines that are not rows",
               2},
        Damage{"AnotherProgramsFile",
               "date,temperature\n2026-09-22 10:00,21.5\n",
               {},
               "another program's file",
               0},
        Damage{"BinaryWithoutLineEnds", QByteArray(100000, 'x'), {}, "another program's file", 0},
        Damage{"MissingHeader",
               Line(kDay2, 2.0) + Line(kDay2 + 2000, 3.0),
               {2.0, 3.0},
               "no header line",
               0},
        Damage{"AnEarlierVersionsFile",
               kEarlierHeaderLine + EarlierLine(kDay2, 2.0) + EarlierLine(kDay2 + 2000, 3.0),
               {2.0, 3.0},
               "",
               0},
        Damage{"AnEarlierVersionsFileWithoutHeader",
               EarlierLine(kDay2, 2.0) + EarlierLine(kDay2 + 2000, 3.0),
               {2.0, 3.0},
               "no header line",
               0},
        // Twelve cells under the earlier header: not rows of that file.
        Damage{"RowsOfThisVersionUnderTheEarlierHeader",
               kEarlierHeaderLine + EarlierLine(kDay2, 2.0) + Line(kDay2 + 2000, 3.0),
               {2.0},
               "1 line that is not a row",
               1},
        Damage{"ColumnOfALaterVersion",
               QByteArray(record::kHeader) + ",humidity_pct\n" +
                   Line(kDay2, 2.0).replace("\n", ",55\n"),
               {2.0},
               "columns of a later version, not shown: humidity_pct",
               0},
        Damage{
            "CrLfLineEnds",
            QByteArray(kHeaderLine).replace("\n", "\r\n") + Line(kDay2, 2.0).replace("\n", "\r\n"),
            {2.0},
            "",
            0},
        Damage{"Empty", QByteArray(), {}, "", 0},
        // One cell of 1e308 would put every other reading on a flat line.
        Damage{"TemperaturesNoModuleReads",
               kHeaderLine + Line(kDay2, 2.0) + Line(kDay2 + 2000, 1e308) +
                   Line(kDay2 + 4000, 3.0).replace(",40,", ",-5000,") + Line(kDay2 + 6000, 4.0),
               {2.0, 4.0},
               "2 rows with a temperature beyond ±1000 °C: skipped",
               2},
        Damage{"ALineLongerThanTheCap",
               kHeaderLine + Line(kDay2, 2.0) + QByteArray(3 << 20, 'x') + "\n" +
                   Line(kDay2 + 2000, 3.0),
               {2.0, 3.0},
               "1 line that is not a row",
               1},
        Damage{"APowerCutsTailLongerThanALine",
               kHeaderLine + Line(kDay2, 2.0) + QByteArray(3 << 20, '\0'),
               {2.0},
               "3145728 NUL bytes at the end",
               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ADaysSecondFileIsMergedInTimeOrder) {
  // The writer found a file not its own and went on in ".2.csv".
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0) + Line(kT0 + 4000, 3.0));
  Write(QStringLiteral("2026-09-21.2.csv"),
        kHeaderLine + Line(kT0 + 2000, 2.0) + Line(kT0 + 6000, 4.0));
  Write(QStringLiteral("notes.txt"), "mine\n");
  RecordReader reader(dir.path());
  EXPECT_EQ(Celsius(reader.Poll().rows), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(NotesOn(reader, QStringLiteral("notes.txt")),
            QStringList{QStringLiteral("not a day file's name: not read")});
  EXPECT_EQ(reader.SkippedRows(), 0);
}

TEST_F(ReaderTest, AnEmptyOrMissingFolderIsSaidAndReadsNothing) {
  RecordReader empty(dir.path());
  EXPECT_TRUE(empty.Poll().rows.empty());
  EXPECT_EQ(NotesOn(empty, QString()), QStringList{QStringLiteral("no day file")});

  RecordReader missing(Path(QStringLiteral("nowhere")));
  EXPECT_TRUE(missing.Poll().rows.empty());
  EXPECT_EQ(NotesOn(missing, QString()), QStringList{QStringLiteral("the folder does not exist")});
  // The folder appears later, as a fresh Quorvin makes it.
  QDir().mkpath(Path(QStringLiteral("nowhere")));
  QFile file(Path(QStringLiteral("nowhere/2026-09-21.csv")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kHeaderLine + Line(kT0, 1.0));
  file.close();
  EXPECT_EQ(Celsius(missing.Poll().rows), std::vector<double>{1.0});
  EXPECT_TRUE(missing.Notes().isEmpty());
}

TEST_F(ReaderTest, PollsReadOnlyWhatWasAddedAndTheNextDaysFile) {
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0));
  RecordReader reader(dir.path());
  EXPECT_EQ(Celsius(reader.Poll().rows), std::vector<double>{1.0});
  EXPECT_TRUE(reader.Poll().rows.empty());

  // A row being written: half of it now, the rest later.
  const QByteArray next = Line(kT0 + 2000, 2.0);
  Write(QStringLiteral("2026-09-21.csv"), next.left(20), true);
  auto batch = reader.Poll();
  EXPECT_TRUE(batch.rows.empty());
  EXPECT_FALSE(batch.restart);
  Write(QStringLiteral("2026-09-21.csv"), next.mid(20) + Line(kT0 + 4000, 3.0), true);
  batch = reader.Poll();
  EXPECT_FALSE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), (std::vector<double>{2.0, 3.0}));

  // Midnight: the next day's file begins.
  Write(QStringLiteral("2026-09-22.csv"), kHeaderLine + Line(kDay2, 4.0));
  EXPECT_EQ(Celsius(reader.Poll().rows), std::vector<double>{4.0});
  EXPECT_TRUE(reader.Notes().isEmpty());
}

TEST_F(ReaderTest, APowerCutsTailIsReadOnceTheWriterCutsItAndGoesOn) {
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0) + QByteArray(512, '\0'));
  RecordReader reader(dir.path());
  EXPECT_EQ(Celsius(reader.Poll().rows), std::vector<double>{1.0});
  // The next start cuts the NUL bytes off and appends.
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0) + Line(kT0 + 60000, 2.0));
  const auto batch = reader.Poll();
  EXPECT_FALSE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), std::vector<double>{2.0});
  EXPECT_TRUE(reader.Notes().isEmpty());
}

TEST_F(ReaderTest, ALineWithoutEndLongerThanTheCapIsOneLineNotReadWhenItsEndComes) {
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0) + QByteArray(100000, 'x'));
  RecordReader reader(dir.path());
  EXPECT_EQ(Celsius(reader.Poll().rows), std::vector<double>{1.0});
  EXPECT_EQ(reader.SkippedRows(), 1);
  // The rest of it, then rows again.
  Write(QStringLiteral("2026-09-21.csv"), QByteArray(100000, 'y') + "\n" + Line(kT0 + 2000, 2.0),
        true);
  const auto batch = reader.Poll();
  EXPECT_FALSE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), std::vector<double>{2.0});
  EXPECT_EQ(NotesOn(reader, QStringLiteral("2026-09-21.csv")),
            QStringList{QStringLiteral("1 line that is not a row: skipped")});
}

// Rows dated far ahead, hours from the clock; each row's sensor 1 is its
// place in the list.
struct Ahead {
  const char* name;
  std::vector<double> hours;  // from the clock; NaN: 9999-12-31 12:00 UTC
  std::vector<double> read;   // the places of the rows read
};

void PrintTo(const Ahead& ahead, std::ostream* out) {
  *out << ahead.name;
}

class AheadTest : public ReaderTest, public ::testing::WithParamInterface<Ahead> {};

TEST_P(AheadTest, RowsFarAheadOfTheRecordAndTheClockAreNotRead) {
  const Ahead& a = GetParam();
  int64_t now = kT0 + 10 * 86400000LL;
  {
    RecordMaker maker(dir.path());
    for (size_t i = 0; i < a.hours.size(); ++i)
      maker.Add(RecordMaker::Reading(
          std::isnan(a.hours[i]) ? 253402257600000 : now + int64_t(a.hours[i] * 3600000),
          Kind::Refresh, double(i), std::nullopt, 40.0));
  }
  RecordReader reader(dir.path());
  reader.SetClock([&now] { return now; });
  const auto batch = reader.Poll();
  EXPECT_EQ(Celsius(batch.rows), a.read);
  const qsizetype left = qsizetype(a.hours.size() - a.read.size());
  EXPECT_EQ(reader.SkippedRows(), left);
  qsizetype said = 0;
  for (const ReadNote& note : reader.Notes())
    if (note.what.contains(QStringLiteral("more than a day ahead"))) said += note.rows;
  EXPECT_EQ(said, left);

  // The live rows go on being read after them.
  now += 3600000;
  {
    RecordMaker maker(dir.path());
    maker.Add(RecordMaker::Reading(now, Kind::Refresh, 99.0, std::nullopt, 40.0));
  }
  EXPECT_EQ(Celsius(reader.Poll().rows), std::vector<double>{99.0});
}

const double kFar = std::nan("");
INSTANTIATE_TEST_SUITE_P(
    Rows, AheadTest,
    ::testing::Values(Ahead{"ARowDated9999", {-2, -1, kFar, -0.5}, {0, 1, 3}},
                      // The clock stepped 100 days ahead for a minute, and back.
                      Ahead{"RowsAClockStepLeft", {-3, -2, 2400, 2400.01, -1}, {0, 1, 4}},
                      Ahead{"WithinADayOfTheClock", {-1, 23}, {0, 1}},
                      // This computer's clock is set late: the record runs on past it.
                      Ahead{"ARecordRunningAheadOfALateClock",
                            {-48, -36, -24, -12, 0, 12, 24, 36, 48, 60, 72},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      Ahead{"ADaysGapAheadOfTheClock", {-1, 12, 40}, {0, 1}},
                      // A record that stopped long ago and starts again today: the clock
                      // vouches for the new rows.
                      Ahead{"AGapThatEndsAtTheClock", {-2400, -2399, -1}, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, TheLatestDayLeavesOutDaysFarAhead) {
  for (const char* name :
       {"2026-09-20.csv", "2026-09-21.csv", "2026-09-21.2.csv", "2026-12-30.csv", "9999-12-31.csv"})
    Write(QString::fromLatin1(name), kHeaderLine);
  EXPECT_EQ(RecordReader::LatestDay(dir.path(), QDate(2026, 9, 21)), QDate(2026, 9, 21));
  // Days that run on from today, as a record ahead of a late clock.
  Write(QStringLiteral("2026-09-23.csv"), kHeaderLine);
  Write(QStringLiteral("2026-09-25.csv"), kHeaderLine);
  EXPECT_EQ(RecordReader::LatestDay(dir.path(), QDate(2026, 9, 21)), QDate(2026, 9, 25));
  // A record from the past, read long after.
  EXPECT_EQ(RecordReader::LatestDay(dir.path(), QDate(2027, 6, 1)), QDate(2026, 12, 30));
  EXPECT_FALSE(
      RecordReader::LatestDay(dir.filePath(QStringLiteral("none")), QDate(2026, 9, 21)).isValid());
}

TEST_F(ReaderTest, AFileReplacedOrCutShorterIsReadAnewWhole) {
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 1.0) + Line(kT0 + 2000, 2.0));
  Write(QStringLiteral("2026-09-22.csv"), kHeaderLine + Line(kDay2, 3.0));
  RecordReader reader(dir.path());
  EXPECT_EQ(reader.Poll().rows.size(), 3u);
  Write(QStringLiteral("2026-09-21.csv"), kHeaderLine + Line(kT0, 5.0));
  auto batch = reader.Poll();
  EXPECT_TRUE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), (std::vector<double>{5.0, 3.0}));

  // Replaced by a new file (an editor saves beside and renames).
  Write(QStringLiteral("new"), kHeaderLine + Line(kT0, 6.0) + Line(kT0 + 2000, 7.0));
  QFile::remove(Path(QStringLiteral("2026-09-21.csv")));
  ASSERT_TRUE(QFile::rename(Path(QStringLiteral("new")), Path(QStringLiteral("2026-09-21.csv"))));
  batch = reader.Poll();
  EXPECT_TRUE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), (std::vector<double>{6.0, 7.0, 3.0}));
}

TEST_F(ReaderTest, DaysLimitWhichFilesAreRead) {
  for (int d = 0; d < 4; ++d)
    Write(record::DayFileName(QDate(2026, 9, 21).addDays(d)),
          kHeaderLine + Line(kT0 + d * 86400000LL, d));
  RecordReader reader(dir.path());
  reader.SetDays(QDate(2026, 9, 22), QDate(2026, 9, 23));
  EXPECT_EQ(Celsius(reader.Poll().rows), (std::vector<double>{1.0, 2.0}));
  reader.SetDays(QDate(2026, 9, 23), QDate());
  const auto batch = reader.Poll();
  EXPECT_TRUE(batch.restart);
  EXPECT_EQ(Celsius(batch.rows), (std::vector<double>{2.0, 3.0}));
}

TEST_F(ReaderTest, AWeekIsReadWhole) {
  RecordMaker::Week(dir.path(), kT0, kT0 + 1000 * 2000, 5.0);
  RecordReader reader(dir.path());
  const auto rows = reader.Poll().rows;
  EXPECT_EQ(rows.size(), 7u * 24 * 1800 + 1);  // a row every 2 s, and the start row
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const Row& a, const Row& b) { return a.utcMs < b.utcMs; }));
  EXPECT_TRUE(reader.Notes().isEmpty());
}

}  // namespace
