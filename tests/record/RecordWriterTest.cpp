// The writer on a clock the tests drive: rows in the file of their local
// date across midnight, a change of daylight-saving time and a clock step;
// one writer among copies; flushes to disk at most once a minute; the
// record turned off.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordFixture.h"
#include "platform/Texts.h"
#include "record/Folders.h"
#include "record/Summary.h"

namespace recordtest {
namespace {

using record::Row;

TEST_F(RecordTest, RowsGoToTheFileOfTheirLocalDateAcrossMidnight) {
  clock.Set("2026-10-23T23:59:55+02:00");
  auto writer = MakeWriter();
  writer->Start();
  for (int i = 0; i < 6; ++i) {
    writer->Append(Refresh(20 + i));
    clock.Advance(2000);
  }
  writer->Stop();

  EXPECT_EQ(Files(), QStringList({"2026-10-23.csv", "2026-10-24.csv"}));
  const FileRows before = ReadRows(File("2026-10-23.csv"));
  const FileRows after = ReadRows(File("2026-10-24.csv"));
  ASSERT_TRUE(before.whole && after.whole);
  ASSERT_EQ(before.rows.size(), 3u);  // 23:59:55, :57, :59
  ASSERT_EQ(after.rows.size(), 3u);   // 00:00:01, :03, :05
  EXPECT_EQ(platform::OffsetTimeText(after.rows[0].utcMs, after.rows[0].offsetSeconds),
            "2026-10-24T00:00:01.000+02:00");
  EXPECT_EQ(after.rows[2].sensors[0].celsius, 25.0);
  EXPECT_TRUE(notes.empty()) << notes.front().toStdString();
  EXPECT_TRUE(failures.empty());
}

// The day left behind is summarised for viewers; a cache that cannot be
// written changes nothing of the record.
TEST_F(RecordTest, ADayLeftBehindIsSummarisedIntoTheCache) {
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  for (const QString& cache :
       {dir.filePath(QStringLiteral("cache")), blocker.fileName() + QStringLiteral("/cache")}) {
    SCOPED_TRACE(cache.toStdString());
    QDir(folder).removeRecursively();
    clock.Set("2026-10-23T23:59:55+02:00");
    auto writer = MakeWriter();
    writer->SetSummaryFolder(cache);
    writer->Start();
    for (int i = 0; i < 6; ++i) {
      writer->Append(Refresh(20 + i));
      clock.Advance(2000);
    }
    writer->Stop();
    EXPECT_EQ(ReadRows(File("2026-10-24.csv")).rows.size(), 3u);
    EXPECT_TRUE(notes.empty()) << notes.front().toStdString();
    EXPECT_TRUE(failures.empty());

    const QDate day(2026, 10, 23);
    const auto summary =
        record::ReadSummary(record::SummaryPath(cache, day), record::StampDay(folder, day), 0);
    EXPECT_EQ(summary.has_value(), !cache.startsWith(blocker.fileName()));
    if (summary) {
      EXPECT_EQ(summary->rows, 3);
      ASSERT_EQ(summary->buckets[0][0].size(), 1u);
      EXPECT_EQ(summary->buckets[0][0][0].count, 3u);
      EXPECT_EQ(summary->buckets[0][0][0].high, 22.0);
    }
    // Today's file is still being written: not summarised.
    EXPECT_FALSE(QFileInfo::exists(record::SummaryPath(cache, day.addDays(1))));
  }
}

TEST_F(RecordTest, AChangeOfDaylightSavingTimeKeepsItsDayInOneFile) {
  // Autumn: 02:00 to 03:00 comes twice; spring: it never comes.
  struct Case {
    const char* from;
    const char* file;
    const char* firstTime;
    const char* lastTime;
  } cases[] = {
      {"2026-10-25T00:00:00Z", "2026-10-25.csv", "2026-10-25T02:00:00.000+02:00",
       "2026-10-25T02:50:00.000+01:00"},
      {"2026-03-29T00:00:00Z", "2026-03-29.csv", "2026-03-29T01:00:00.000+01:00",
       "2026-03-29T03:50:00.000+02:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    clock.Set(c.from);
    auto writer = MakeWriter();
    writer->Start();
    for (int i = 0; i < 12; ++i) {  // every 10 minutes for two hours of UTC
      writer->Append(Refresh(i));
      clock.Advance(600000);
    }
    writer->Stop();
    const FileRows file = ReadRows(File(c.file));
    ASSERT_TRUE(file.whole);
    ASSERT_EQ(file.rows.size(), 12u);
    const Row& first = file.rows.front();
    const Row& last = file.rows.back();
    EXPECT_EQ(platform::OffsetTimeText(first.utcMs, first.offsetSeconds), c.firstTime);
    EXPECT_EQ(platform::OffsetTimeText(last.utcMs, last.offsetSeconds), c.lastTime);
    // The instants come back in order and ten minutes apart, through the
    // hour that the local time repeats or skips.
    for (size_t i = 1; i < file.rows.size(); ++i)
      EXPECT_EQ(file.rows[i].utcMs - file.rows[i - 1].utcMs, 600000);
  }
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(RecordTest, AClockSetBackPutsRowsInTheirOwnDayFileAgain) {
  clock.Set("2026-05-01T23:59:58+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  clock.Advance(4000);  // 2026-05-02T00:00:02
  writer->Append(Refresh(2));
  clock.utcMs -= 60000;  // the time is set back a minute: 2026-05-01T23:59:02
  clock.steadyMs += 2000;
  writer->Append(Refresh(3));
  writer->Stop();
  const FileRows first = ReadRows(File("2026-05-01.csv"));
  const FileRows second = ReadRows(File("2026-05-02.csv"));
  ASSERT_TRUE(first.whole && second.whole);
  ASSERT_EQ(first.rows.size(), 2u);
  EXPECT_EQ(first.rows[1].sensors[0].celsius, 3.0);
  EXPECT_EQ(second.rows.size(), 1u);
  EXPECT_TRUE(notes.empty());
}

TEST_F(RecordTest, TheWriterStampsEachRowWithItsClock) {
  clock.Set("2026-07-01T12:00:00.250+02:00");
  auto writer = MakeWriter();
  writer->Start();
  Row row = Refresh(21.5);
  row.utcMs = 1;  // whatever the caller put there
  row.offsetSeconds = 60;
  writer->Append(row);
  writer->Stop();
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  ASSERT_EQ(file.rows.size(), 1u);
  EXPECT_EQ(file.rows[0].utcMs, clock.utcMs);
  EXPECT_EQ(file.rows[0].offsetSeconds, 7200);
  EXPECT_EQ(ReadBytes(File("2026-07-01.csv")),
            QByteArray(record::kHeader) +
                "\n2026-07-01T12:00:00.250+02:00,refresh,21.5,reading,,,20,,,,,,,,,\n");
}

// A row of an event is stamped with the event's own time: in the file of
// that time's date, a moment before midnight, while the rows around it go
// on in the new day's file.
TEST_F(RecordTest, ARowAtItsOwnTimeGoesToTheFileOfItsDate) {
  clock.Set("2026-07-01T23:59:59.900+02:00");
  auto writer = MakeWriter();
  writer->Start();
  const int64_t event = clock.utcMs + 50;
  writer->Append(Refresh(1));
  clock.Advance(200);  // 00:00:00.100
  writer->Append(Refresh(2));
  Row alarm;
  alarm.kind = record::Kind::Alarm;
  alarm.event = record::kEventAlarmClear;
  alarm.alarmKind = QStringLiteral("deviation");
  alarm.alarmSensor = 2;
  alarm.setPoint = 20;
  writer->AppendAt(alarm, event);
  clock.Advance(2000);
  writer->Append(Refresh(3));
  writer->Stop();

  const FileRows before = ReadRows(File("2026-07-01.csv"));
  const FileRows after = ReadRows(File("2026-07-02.csv"));
  ASSERT_TRUE(before.whole && after.whole);
  ASSERT_EQ(before.rows.size(), 2u);
  EXPECT_EQ(record::FormatRow(before.rows[1]),
            "2026-07-01T23:59:59.950+02:00,alarm,,,,,20,,,alarm_clear,deviation,2,,,,\n");
  ASSERT_EQ(after.rows.size(), 2u);
  EXPECT_EQ(after.rows[1].sensors[0].celsius, 3.0);
  EXPECT_TRUE(notes.empty());
}

TEST_F(RecordTest, ASecondCopyWritesNothingAndSaysSoOnce) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto first = MakeWriter();
  first->Start();
  ASSERT_TRUE(first->HoldsLock());
  auto second = MakeWriter();
  second->Start();
  EXPECT_FALSE(second->HoldsLock());
  for (int i = 0; i < 3; ++i) {
    first->Append(Refresh(1));
    second->Append(Refresh(2));
    clock.Advance(2000);
  }
  EXPECT_EQ(NotesWith(QStringLiteral("another copy of Quorvin holds")), 1);
  EXPECT_EQ(notes.size(), 1u);
  first->Stop();
  // The lock is free again for the copy that starts next.
  auto third = MakeWriter();
  third->Start();
  EXPECT_TRUE(third->HoldsLock());
  third->Append(Refresh(3));
  third->Stop();
  second->Stop();
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  ASSERT_EQ(file.rows.size(), 4u);
  for (const Row& row : file.rows) EXPECT_NE(row.sensors[0].celsius, 2.0);
  EXPECT_TRUE(failures.empty());
}

// A program Quorvin starts (the web browser of the Upgrade link) must not
// keep the lock, or a day file, open after Quorvin ends.
TEST_F(RecordTest, NoDescriptorOfTheRecordPassesToAProgramItStarts) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  clock.Advance(record::kFlushIntervalMs);
  writer->Append(Refresh(1));  // with a descriptor handed to the flush thread
  int ours = 0;
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (const struct dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) continue;
    target[size] = '\0';
    if (!QString::fromLocal8Bit(target).startsWith(dir.path())) continue;
    ++ours;
    EXPECT_TRUE(fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC) << target;
  }
  closedir(fds);
  EXPECT_GE(ours, 2);  // the lock and the day's file
  writer->Stop();
}

TEST_F(RecordTest, FlushesToDiskAtMostOnceAMinuteAndAtStop) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  // Ten rows a second for five minutes.
  for (int i = 0; i < 3000; ++i) {
    writer->Append(Refresh(i % 100));
    clock.Advance(100);
  }
  writer->Stop();
  // At 60 s, 120 s, 180 s and 240 s of steady time, and at stop.
  EXPECT_EQ(*syncs, 5);
  EXPECT_EQ(ReadRows(File("2026-07-01.csv")).rows.size(), 3000u);
}

TEST_F(RecordTest, TheEndOfADayPutsItsFileOnDisk) {
  clock.Set("2026-07-01T23:59:50+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  clock.Advance(20000);
  writer->Append(Refresh(2));  // the next day: yesterday's file is flushed
  writer->Stop();
  EXPECT_EQ(*syncs, 2);
}

TEST_F(RecordTest, TurnedOffTheRecordHoldsTheLockAndTouchesNoFile) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter(record::kDefaultDaysKept, false);
  writer->Start();
  EXPECT_TRUE(writer->HoldsLock());
  writer->Append(Refresh(1));
  writer->Stop();
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(failures.empty());
}

// A service's SIGHUP: the record turned off closes the day's file on disk
// and writes nothing more; turned on again, it goes on in the same file.
// A new folder waits for the next start, and says so.
TEST_F(RecordTest, SettingsAppliedWhileRunningTurnTheRecordOffAndOn) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter(record::kDefaultDaysKept, false);
  writer->Start();
  writer->Append(Refresh(1));
  EXPECT_EQ(writer->Apply({folder, lockPath, 30, true}), QString());
  writer->Append(Refresh(2));
  EXPECT_EQ(writer->CurrentFile(), File("2026-07-01.csv"));
  const int syncsBefore = *syncs;
  EXPECT_EQ(writer->Apply({folder, lockPath, 30, false}), QString());
  EXPECT_EQ(writer->CurrentFile(), QString());
  writer->Append(Refresh(3));
  EXPECT_TRUE(writer->WaitForFlushes(5000));
  EXPECT_EQ(*syncs, syncsBefore + 1);
  EXPECT_NE(writer->Apply({folder + QStringLiteral("/other"), lockPath, 30, true}), QString());
  writer->Append(Refresh(4));
  writer->Stop();
  std::vector<double> written;
  for (const Row& row : ReadRows(File("2026-07-01.csv")).rows)
    written.push_back(row.sensors[0].celsius.value_or(-1.0));
  EXPECT_EQ(written, (std::vector<double>{2, 4}));
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/other")));
  EXPECT_TRUE(failures.empty());
}

TEST_F(RecordTest, MissingFoldersAreMadeForTheUserOnly) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  writer->Stop();
  for (const char* sub : {"data", "data/quorvin", "data/quorvin/record"}) {
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(dir.filePath(QString::fromLatin1(sub))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
}

TEST_F(RecordTest, ARowReadersWouldRefuseIsNotWritten) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  Row noNumber = Refresh(1);
  noNumber.sensors[0].celsius.reset();  // a reading without its number
  Row numberWithoutReading = Refresh(1);
  numberWithoutReading.sensors[1].celsius = 5.0;
  Row badEvent = Refresh(1);
  badEvent.event = QStringLiteral("Set, sent");
  Row infinite = Refresh(std::numeric_limits<double>::infinity());
  for (const Row& row : {noNumber, numberWithoutReading, badEvent, infinite}) writer->Append(row);
  writer->Append(Refresh(2));
  writer->Stop();
  EXPECT_EQ(NotesWith(QStringLiteral("does not follow the record's format")), 1);
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  ASSERT_EQ(file.rows.size(), 1u);
  EXPECT_EQ(file.rows[0].sensors[0].celsius, 2.0);
}

// The rows' listener (the database's feed) hears each row as stamped, the
// same as the file gets, also while the record is off; never a row readers
// would refuse.
TEST_F(RecordTest, TheRowListenerHearsEachRowAsStampedAlsoWithTheRecordOff) {
  for (const bool on : {false, true}) {
    clock.Set("2026-07-01T12:00:00.250+02:00");
    auto writer = MakeWriter(record::kDefaultDaysKept, on);
    std::vector<Row> heard;
    writer->SetRowListener([&heard](const Row& row) { heard.push_back(row); });
    writer->Start();
    Row bad = Refresh(1);
    bad.event = QStringLiteral("Set, sent");
    writer->Append(bad);
    writer->Append(Refresh(21.5));
    writer->Stop();
    ASSERT_EQ(heard.size(), 1u) << on;
    EXPECT_EQ(heard[0].utcMs, clock.utcMs);
    EXPECT_EQ(heard[0].offsetSeconds, 7200);
    EXPECT_EQ(heard[0].sensors[0].celsius, 21.5);
    EXPECT_EQ(QFileInfo::exists(File("2026-07-01.csv")), on);
  }
}

}  // namespace
}  // namespace recordtest
