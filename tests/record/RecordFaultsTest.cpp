// What the writer meets on disk: files that are not ours, what a kill or a
// power cut leaves at a file's end, folders and disks that refuse to be
// written, and old days to remove.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordFixture.h"
#include "record/RecordReader.h"

namespace recordtest {
namespace {

using record::Row;

const QByteArray kHeaderLine = QByteArray(record::kHeader) + '\n';
const QByteArray kRow = "2026-07-01T11:00:00.000+02:00,refresh,19.5,reading,,,20,,,,,,,,,\n";

TEST_F(RecordTest, AFileThatIsNotOursIsLeftAsItIsAndTheDayGoesOnBesideIt) {
  struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"another program's file", "date;temperature\n2026-07-01;19,5\n"},
      {"a line changed by hand",
       kHeaderLine + kRow + "2026-07-01T11:00:02.000+02:00,refresh,19,5,reading,,,20,,,,,\n" +
           kRow},
      {"a line added by hand", kHeaderLine + kRow + "heater switched off by hand\n"},
      {"an empty line", kHeaderLine + "\n" + kRow},
      {"a later version's column", QByteArray(record::kHeader) + ",humidity\n"},
      {"line ends of a spreadsheet", QByteArray(record::kHeader) + "\r\n" + kRow},
      {"NULs inside", kHeaderLine + QByteArray(8, '\0') + kRow},
      {"text where the header starts", "Temperature log\n"},
  };
  std::vector<LeftAlone> puts;
  for (const Case& c : cases)
    puts.push_back({c.what, [bytes = c.bytes](const QString& at) {
                      WriteBytes(at, bytes);
                      return at;
                    }});
  ExpectLeftAloneAtTodaysName(puts);
}

// An upgrade in the middle of a day: the file the earlier version began
// (ten columns, and the part of a row its kill left) keeps its rows and
// gets no row of twelve fields; the day goes on in its next part, and a
// reader reads both.
TEST_F(RecordTest, AnEarlierVersionsDayGoesOnInItsNextPartAndReadsWhole) {
  const QByteArray earlier =
      "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,set_point_c,low_limit_c,"
      "high_limit_c,event\n"
      "2026-07-01T11:00:00.000+02:00,start,,,,,,,,\n"
      "2026-07-01T11:00:02.000+02:00,refresh,19.5,reading,,,20,,,\n";
  const QByteArray killed = "2026-07-01T11:00:04.000+02:00,refr";
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteBytes(File("2026-07-01.csv"), earlier + killed);
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(21));
  Row alarm;
  alarm.kind = record::Kind::Alarm;
  alarm.event = record::kEventAlarmRaise;
  alarm.alarmKind = QStringLiteral("lost");
  writer->AppendAt(alarm, clock.utcMs - 500);
  writer->Stop();

  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")), earlier);  // only the kill's part cut off
  EXPECT_TRUE(ReadBytes(File("2026-07-01.2.csv"))
                  .startsWith(QByteArray(record::kHeader) + '\n' +
                              "2026-07-01T12:00:00.000+02:00,refresh,21,reading,,,20,,,,,,,,,\n"));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(NotesWith(QStringLiteral("cut %1 bytes").arg(killed.size())), 1);
  EXPECT_EQ(NotesWith(QStringLiteral("columns of an earlier version")), 1);
  EXPECT_TRUE(notes[1].contains(QStringLiteral("2026-07-01.2.csv"))) << notes[1].toStdString();

  // The next start goes on in the new part.
  clock.Advance(60000);
  writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(22));
  writer->Stop();
  EXPECT_EQ(Files(), QStringList({"2026-07-01.2.csv", "2026-07-01.csv"}));

  record::RecordReader reader(folder);
  const std::vector<Row> rows = reader.Poll().rows;
  EXPECT_TRUE(reader.Notes().isEmpty()) << reader.Notes().front().what.toStdString();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].sensors[0].celsius, 19.5);
  EXPECT_EQ(rows[2].kind, record::Kind::Alarm);  // half a second before the refresh
  EXPECT_EQ(rows[2].alarmKind, "lost");
  EXPECT_FALSE(rows[2].alarmSensor.has_value());
  EXPECT_EQ(rows[3].sensors[0].celsius, 21.0);
  EXPECT_EQ(rows[4].sensors[0].celsius, 22.0);
  EXPECT_TRUE(failures.empty());
}

// The same for a day of the versions with alarms and before notes (twelve
// columns): never a row of sixteen fields under their header.
TEST_F(RecordTest, ADayOfTheVersionBeforeNotesGoesOnInItsNextPart) {
  const QByteArray before =
      "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,set_point_c,low_limit_c,"
      "high_limit_c,event,alarm_kind,alarm_sensor\n"
      "2026-07-01T11:00:02.000+02:00,refresh,19.5,reading,,,20,,,,,\n";
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteBytes(File("2026-07-01.csv"), before);
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(21));
  writer->Stop();
  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")), before);
  EXPECT_EQ(ReadBytes(File("2026-07-01.2.csv")),
            QByteArray(record::kHeader) + '\n' +
                "2026-07-01T12:00:00.000+02:00,refresh,21,reading,,,20,,,,,,,,,\n");
  EXPECT_EQ(NotesWith(QStringLiteral("columns of an earlier version")), 1);
  record::RecordReader reader(folder);
  const std::vector<Row> rows = reader.Poll().rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sensors[0].celsius, 19.5);
  EXPECT_TRUE(rows[0].source.isEmpty());
  EXPECT_EQ(rows[1].sensors[0].celsius, 21.0);
}

TEST_F(RecordTest, TheNextFreePartOfTheDayIsFound) {
  clock.Set("2026-07-01T12:00:00+02:00");
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteBytes(File("2026-07-01.csv"), "foreign\n");
  WriteBytes(File("2026-07-01.2.csv"), "foreign too\n");
  WriteBytes(File("2026-07-01.3.csv"), kHeaderLine + kRow);  // ours, from before
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(21));
  writer->Stop();
  EXPECT_EQ(ReadRows(File("2026-07-01.3.csv")).rows.size(), 2u);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(Files().size(), 3u);
}

TEST_F(RecordTest, AFileChangedWhileWrittenIsLeftFromThenOn) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  // Someone appends a line by hand.
  const QByteArray mine = ReadBytes(File("2026-07-01.csv"));
  const QByteArray edited = mine + "a note\n";
  WriteBytes(File("2026-07-01.csv"), edited);
  writer->Append(Refresh(2));
  // Someone removes the next file: it is made again, header first.
  ASSERT_TRUE(QFile::remove(File("2026-07-01.2.csv")));
  writer->Append(Refresh(3));
  writer->Stop();
  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")), edited);
  const FileRows second = ReadRows(File("2026-07-01.2.csv"));
  ASSERT_TRUE(second.whole);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0].sensors[0].celsius, 3.0);
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(RecordTest, WhatAKillOrAPowerCutLeftIsCutOffAtStartAndSaidOnce) {
  struct Case {
    const char* what;
    QByteArray tail;
  } cases[] = {
      {"a partial last line", "2026-07-01T11:00:02.000+02:00,refr"},
      {"NUL bytes", QByteArray(4096, '\0')},
      {"a partial line, then NULs", "2026-07-01T11:00:02.0" + QByteArray(100, '\0')},
      {"a whole row but its line end", kRow.chopped(1)},
  };
  clock.Set("2026-07-01T12:00:00+02:00");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteBytes(File("2026-07-01.csv"), kHeaderLine + kRow + c.tail);
    notes.clear();
    auto writer = MakeWriter();
    writer->Start();
    writer->Append(Refresh(21));
    writer->Stop();
    EXPECT_EQ(
        ReadBytes(File("2026-07-01.csv")),
        kHeaderLine + kRow + "2026-07-01T12:00:00.000+02:00,refresh,21,reading,,,20,,,,,,,,,\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].contains(QString::number(c.tail.size()) + QStringLiteral(" bytes")))
        << notes[0].toStdString();
  }
  // Our header cut short: the file is ours and starts again.
  for (const QByteArray& start : {QByteArray("time,ki"), QByteArray(), QByteArray(10, '\0')}) {
    WriteBytes(File("2026-07-01.csv"), start);
    auto writer = MakeWriter();
    writer->Start();
    writer->Append(Refresh(21));
    writer->Stop();
    EXPECT_EQ(ReadRows(File("2026-07-01.csv")).rows.size(), 1u);
  }
}

TEST_F(RecordTest, TheLastDayBeforeTodayIsRepairedAtStartToo) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray yesterday = kHeaderLine + kRow;
  WriteBytes(File("2026-06-30.csv"), yesterday + "2026-06-30T23:59:59.0");
  WriteBytes(File("2026-06-29.csv"), yesterday + "older, left as it is");
  clock.Set("2026-07-01T00:00:03+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Stop();
  EXPECT_EQ(ReadBytes(File("2026-06-30.csv")), yesterday);
  EXPECT_EQ(ReadBytes(File("2026-06-29.csv")), yesterday + "older, left as it is");
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(RecordTest, AFolderThatCannotBeWrittenIsReportedOnceAndTriedAgainEveryMinute) {
  // A file where the folder should be refuses everybody, root included.
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data/quorvin"))));
  WriteBytes(folder, "in the way\n");
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  for (int i = 0; i < 30; ++i) {  // three minutes of tries, all failing
    writer->Append(Refresh(i));
    clock.Advance(6000);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].contains(folder)) << failures[0].toStdString();
  EXPECT_EQ(writer->Failure(), failures[0]);
  EXPECT_EQ(writer->RowsLost(), 30);
  // The operator makes room: within a minute, the same day, rows go on.
  ASSERT_TRUE(QFile::remove(folder));
  for (int i = 0; i < 10; ++i) {
    writer->Append(Refresh(100 + i));
    clock.Advance(6000);
  }
  EXPECT_TRUE(writer->Failure().isEmpty());
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  EXPECT_GE(file.rows.size(), 1u);
  EXPECT_EQ(file.rows.back().sensors[0].celsius, 109.0);
  EXPECT_EQ(writer->RowsLost() + static_cast<int64_t>(file.rows.size()), 40);
  writer->Stop();
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(NotesWith(QStringLiteral("rows could not be written")), 1);
}

TEST_F(RecordTest, AReadOnlyFolderIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0500), 0);
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  writer->Append(Refresh(2));
  writer->Stop();
  chmod(QFile::encodeName(folder).constData(), 0700);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].contains(QStringLiteral("Permission denied")))
      << failures[0].toStdString();
  EXPECT_TRUE(Files().isEmpty());
}

// A file-size limit stands in for a full disk: the write that crosses it is
// cut short, as on a disk that fills up in the middle of a row.
TEST_F(RecordTest, AFullDiskLeavesNoPartialLineAndIsReportedOnce) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  const QByteArray before = ReadBytes(File("2026-07-01.csv"));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = static_cast<rlim_t>(before.size() + 20);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  writer->Append(Refresh(2));
  writer->Append(Refresh(3));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")), before);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(writer->RowsLost(), 2);
  EXPECT_FALSE(writer->Failure().isEmpty());
  // Room again: a minute later the day goes on in its own file.
  clock.Advance(record::kRetryIntervalMs);
  writer->Append(Refresh(4));
  writer->Stop();
  EXPECT_TRUE(writer->Failure().isEmpty());
  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")),
            before + "2026-07-01T12:01:00.000+02:00,refresh,4,reading,,,20,,,,,,,,,\n");
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(RecordTest, AFailedFlushIsReported) {
  clock.Set("2026-07-01T12:00:00+02:00");
  *syncError = EIO;
  auto writer = MakeWriter();
  writer->Start();
  for (int i = 0; i <= 30; ++i) {  // the flush at 60 s fails
    writer->Append(Refresh(i));
    clock.Advance(2000);
  }
  EXPECT_TRUE(failures.empty());
  ASSERT_TRUE(writer->WaitForFlushes(10000));
  writer->Append(Refresh(31));  // the next row hears of it
  writer->Append(Refresh(32));
  writer->Stop();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].contains(QStringLiteral("on disk"))) << failures[0].toStdString();
  EXPECT_TRUE(failures[0].contains(QStringLiteral("Input/output error")));
  // The day's rows stop there; those written stay whole.
  EXPECT_EQ(writer->RowsLost(), 2);
  EXPECT_EQ(ReadRows(File("2026-07-01.csv")).rows.size(), 31u);
}

// Old days go once the clock has kept steady for an hour after start, and
// at the first row of each new day; each removal is said in a note and a
// row.
TEST_F(RecordTest, OldDaysOfOursAreRemovedOnASteadyClockAndSaid) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QDate today(2026, 7, 1);
  // Every other day begun by a version without the alarm columns.
  const QByteArray earlierHeaderLine = kHeaderLine.left(kHeaderLine.indexOf(",alarm_kind")) + '\n';
  for (int age = 1; age <= 100; ++age)
    WriteBytes(folder + u'/' + record::DayFileName(today.addDays(-age)),
               age % 2 ? earlierHeaderLine : kHeaderLine);
  WriteBytes(File("2026-01-01.2.csv"), kHeaderLine);
  WriteBytes(File("2026-01-02.csv"), "another program's, named like a day\n");
  WriteBytes(File("notes.txt"), "kept\n");
  // A link named for an old day, to a file of ours elsewhere: neither goes.
  WriteBytes(dir.filePath(QStringLiteral("elsewhere.csv")), kHeaderLine);
  ASSERT_EQ(
      symlink("../../../elsewhere.csv", QFile::encodeName(File("2026-01-03.csv")).constData()), 0);
  clock.Set("2026-07-01T22:59:00+02:00");
  auto writer = MakeWriter(90);
  writer->Start();
  EXPECT_EQ(Files().size(), 100 + 5);  // nothing before the clock has kept steady
  for (int i = 0; i <= 60; ++i) {
    writer->Append(Refresh(i));
    clock.Advance(60000);
  }
  QStringList files = Files();
  EXPECT_EQ(files.mid(0, 3), QStringList({"2026-01-02.csv", "2026-01-03.csv",
                                          record::DayFileName(today.addDays(-90))}));
  EXPECT_TRUE(files.contains("notes.txt"));
  EXPECT_EQ(files.size(), 90 + 1 + 3);
  EXPECT_EQ(NotesWith(QStringLiteral("removed 11 day files of the record from before "
                                     "2026-04-02 (90 days kept): 2026-01-01.2.csv, ")),
            1);
  EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("elsewhere.csv"))), kHeaderLine);
  // The removal's row, after the row that found the clock steady.
  const FileRows todays = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(todays.whole);
  ASSERT_EQ(todays.rows.size(), 62u);
  EXPECT_EQ(record::FormatRow(todays.rows[61]),
            "2026-07-01T23:59:00.000+02:00,record,,,,,20,,,days_removed,,,,,,\n");
  clock.Advance(60000);  // a new day: the oldest kept day goes
  writer->Append(Refresh(1));
  writer->Stop();
  files = Files();
  EXPECT_EQ(files[2], record::DayFileName(today.addDays(-89)));
  EXPECT_EQ(NotesWith(QStringLiteral("removed 1 day files")), 1);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(ReadRows(File("2026-07-02.csv")).rows.size(), 2u);

  // Zero keeps every day.
  WriteBytes(File("2000-01-01.csv"), kHeaderLine);
  auto keeper = MakeWriter(0);
  keeper->Start();
  for (int i = 0; i <= 61; ++i) {
    keeper->Append(Refresh(i));
    clock.Advance(60000);
  }
  keeper->Stop();
  EXPECT_TRUE(QFileInfo::exists(File("2000-01-01.csv")));
}

}  // namespace
}  // namespace recordtest
