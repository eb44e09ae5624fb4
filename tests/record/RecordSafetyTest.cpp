// What someone else, or a bad day, puts in the writer's way: links and
// special files at a day file's name, a wall clock that jumps, and a lock
// file deleted or replaced while the record is written.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "RecordFixture.h"

namespace recordtest {
namespace {

using record::Row;

const QByteArray kHeaderLine = QByteArray(record::kHeader) + '\n';
const QByteArray kRow = "2026-06-30T11:00:00.000+02:00,refresh,19.5,reading,,,20,,,,,,,,,\n";

// The wall time as the test sets it, the steady time the system's own.
class FakeWallClock : public record::WallClock {
 public:
  int64_t NowUtcMs() override { return utcMs; }
  int64_t SteadyMs() override { return system.SteadyMs(); }
  int64_t utcMs = 0;
  record::SystemWallClock system;
};

class RecordSafetyTest : public RecordTest {
 protected:
  // A file outside the record folder, as someone else's would be.
  QString Outside(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("thesis.txt"));
    WriteBytes(path, bytes);
    return path;
  }
  static void Link(const QString& target, const QString& at) {
    EXPECT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
  }
};

TEST_F(RecordSafetyTest, ALinkOrAFifoAtTodaysNameIsLeftAndTheDayGoesOn) {
  ExpectLeftAloneAtTodaysName({
      {"a link to someone's file that looks like ours",
       [this](const QString& at) {
         const QString outside = Outside(kHeaderLine + kRow);
         Link(outside, at);
         return outside;
       }},
      {"a link to an empty file",
       [this](const QString& at) {
         const QString outside = Outside(QByteArray());
         Link(outside, at);
         return outside;
       }},
      {"a link that points nowhere",
       [this](const QString& at) {
         const QString outside = Outside(QByteArray());
         QFile::remove(outside);
         Link(outside, at);
         return QString();
       }},
      {"a hard link to someone's file",
       [this](const QString& at) {
         const QString outside = Outside(kHeaderLine + kRow);
         EXPECT_EQ(link(QFile::encodeName(outside).constData(), QFile::encodeName(at).constData()),
                   0);
         return outside;
       }},
      {"a FIFO",
       [](const QString& at) {
         EXPECT_EQ(mkfifo(QFile::encodeName(at).constData(), 0600), 0);
         return QString();
       }},
  });
}

TEST_F(RecordSafetyTest, ADeviceAtTodaysNameIsLeftAndTheDayGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  ExpectLeftAloneAtTodaysName(
      {{"the null device", [](const QString& at) {
          EXPECT_EQ(mknod(QFile::encodeName(at).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
          return QString();
        }}});
}

TEST_F(RecordSafetyTest, TodaysFileReplacedByALinkWhileWrittenIsNotWrittenThrough) {
  const QString outside = Outside("my thesis\n");
  clock.Set("2026-07-01T12:00:00+02:00");
  auto writer = MakeWriter();
  writer->Start();
  writer->Append(Refresh(1));
  ASSERT_TRUE(QFile::remove(File("2026-07-01.csv")));
  Link(outside, File("2026-07-01.csv"));
  for (int i = 2; i <= 4; ++i) {
    clock.Advance(2000);
    writer->Append(Refresh(i));
  }
  writer->Stop();
  EXPECT_EQ(ReadBytes(outside), "my thesis\n");
  EXPECT_EQ(ReadRows(File("2026-07-01.2.csv")).rows.size(), 3u);
  EXPECT_EQ(NotesWith(QStringLiteral("(it is a link)")), 1);
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_TRUE(failures.empty());
}

// At start the newest day before today is repaired: a link or a FIFO named
// for it is neither cut nor read, and said once.
TEST_F(RecordSafetyTest, ALinkOrFifoNamedForYesterdayIsNotCut) {
  const QByteArray unfinished = kHeaderLine + kRow + "2026-06-30T11:00:02.000+02:00,refr";
  const QString outside = Outside(unfinished);
  ASSERT_TRUE(QDir().mkpath(folder));
  Link(outside, File("2026-06-30.csv"));
  ASSERT_EQ(mkfifo(QFile::encodeName(File("2026-06-30.2.csv")).constData(), 0600), 0);
  clock.Set("2026-07-01T00:00:03+02:00");
  for (int run = 0; run < 2; ++run) {
    auto writer = MakeWriter();
    writer->Start();
    writer->Append(Refresh(1));
    writer->Stop();
  }
  EXPECT_EQ(ReadBytes(outside), unfinished);
  // Once a start each.
  EXPECT_EQ(NotesWith(File("2026-06-30.csv") + QStringLiteral(" is not a file of this record "
                                                              "(it is a link)")),
            2);
  EXPECT_EQ(NotesWith(File("2026-06-30.2.csv") + QStringLiteral(" is not a file of this record "
                                                                "(it is not a plain file)")),
            2);
  EXPECT_EQ(notes.size(), 4u);
  EXPECT_EQ(ReadRows(File("2026-07-01.csv")).rows.size(), 2u);
}

// Eighty-nine days kept; the wall clock is set a hundred days ahead for a
// few seconds and back. Nothing is removed, today's file goes on as it
// was, and the jump is said once. The monotonic clock here is the real one.
TEST_F(RecordSafetyTest, AClockSetFarAheadForAMomentRemovesNothing) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QDate today(2026, 7, 1);
  for (int age = 1; age <= 89; ++age)
    WriteBytes(folder + u'/' + record::DayFileName(today.addDays(-age)), kHeaderLine + kRow);
  FakeWallClock wall;
  wall.utcMs = QDateTime::fromString(QStringLiteral("2026-07-01T12:00:00+02:00"), Qt::ISODate)
                   .toMSecsSinceEpoch();
  record::WriterHooks hooks;
  hooks.note = [this](const QString& text) { notes.push_back(text); };
  hooks.failure = [this](const QString& text) { failures.push_back(text); };
  record::RecordWriter writer({folder, lockPath, 90, true}, wall, hooks);
  writer.Start();
  writer.Append(Refresh(1));
  const QByteArray todays = ReadBytes(File("2026-07-01.csv"));
  const int64_t hundredDays = int64_t(100) * 24 * 3600 * 1000;
  wall.utcMs += hundredDays;
  writer.Append(Refresh(2));
  wall.utcMs -= hundredDays;
  writer.Append(Refresh(3));
  writer.Stop();
  EXPECT_EQ(Files().size(), 89u + 2);  // the days kept, today's, the jump's
  EXPECT_TRUE(ReadBytes(File("2026-07-01.csv")).startsWith(todays));
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  EXPECT_EQ(file.rows.size(), 2u);
  EXPECT_EQ(NotesWith(QStringLiteral("the clock moved 100 days ahead")), 1);
  EXPECT_TRUE(failures.empty());
}

// On a steady clock an hour gone, a jump holds removals back for an hour
// from the jump; the days that the clock's return makes old again are kept.
TEST_F(RecordSafetyTest, AfterAJumpOldDaysWaitForAnHourOfSteadyClock) {
  ASSERT_TRUE(QDir().mkpath(folder));
  const QDate today(2026, 7, 1);
  for (int age = 1; age <= 95; ++age)
    WriteBytes(folder + u'/' + record::DayFileName(today.addDays(-age)), kHeaderLine + kRow);
  clock.Set("2026-07-01T10:00:00+02:00");
  auto writer = MakeWriter(90);
  writer->Start();
  for (int i = 0; i < 50; ++i) {  // 50 minutes: nothing yet
    writer->Append(Refresh(i));
    clock.Advance(60000);
  }
  EXPECT_EQ(Files().size(), 95u + 1);
  clock.utcMs += int64_t(100) * 24 * 3600 * 1000;  // set ahead, and back a row later
  writer->Append(Refresh(100));
  clock.Advance(2000);
  clock.utcMs -= int64_t(100) * 24 * 3600 * 1000;
  for (int i = 0; i < 59; ++i) {  // steady for less than an hour since
    writer->Append(Refresh(i));
    clock.Advance(60000);
  }
  EXPECT_EQ(Files().size(), 95u + 2);
  clock.Advance(60000);
  writer->Append(Refresh(1));
  writer->Stop();
  // The five days beyond ninety go; the jump's future day stays.
  EXPECT_EQ(Files().size(), 90u + 2);
  EXPECT_EQ(NotesWith(QStringLiteral("removed 5 day files")), 1);
  EXPECT_EQ(NotesWith(QStringLiteral("the clock moved")), 1);
  EXPECT_TRUE(QFileInfo::exists(File("2026-10-09.csv")));
  EXPECT_EQ(ReadRows(File("2026-07-01.csv")).rows.size(), 50u + 59 + 1 + 1);
}

// Deleting or replacing the lock file lets no second copy in: the lock is
// held on its folder, which cannot be removed while it holds anything.
TEST_F(RecordSafetyTest, ADeletedOrReplacedLockFileLetsNoSecondCopyIn) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
    notes.clear();
    clock.Set("2026-07-01T12:00:00+02:00");
    auto first = MakeWriter();
    first->Start();
    first->Append(Refresh(1));
    ASSERT_TRUE(QFile::remove(lockPath));
    if (replaced) WriteBytes(lockPath, QByteArray());
    auto second = MakeWriter();
    second->Start();
    EXPECT_FALSE(second->HoldsLock());
    for (int i = 0; i < 3; ++i) {
      clock.Advance(2000);
      first->Append(Refresh(1));
      second->Append(Refresh(2));
    }
    second->Stop();
    first->Stop();
    const FileRows file = ReadRows(File("2026-07-01.csv"));
    ASSERT_TRUE(file.whole);
    ASSERT_EQ(file.rows.size(), 4u);
    for (const Row& row : file.rows) EXPECT_EQ(row.sensors[0].celsius, 1.0);
    EXPECT_EQ(Files(), QStringList({"2026-07-01.csv"}));
    EXPECT_EQ(NotesWith(QStringLiteral("another copy of Quorvin holds")), 1);
  }
  EXPECT_TRUE(failures.empty());
}

// The lock's folder renamed away and made anew: a second copy may lock the
// new one; the first finds it taken before it writes there, and stops.
TEST_F(RecordSafetyTest, AFirstCopyWhoseLockFolderWasReplacedStopsWriting) {
  clock.Set("2026-07-01T12:00:00+02:00");
  auto first = MakeWriter();
  first->Start();
  first->Append(Refresh(1));
  const QString quorvin = dir.filePath(QStringLiteral("data/quorvin"));
  ASSERT_TRUE(QDir().rename(quorvin, quorvin + QStringLiteral(".old")));
  auto second = MakeWriter();
  second->Start();
  ASSERT_TRUE(second->HoldsLock());
  for (int i = 0; i < 3; ++i) {
    clock.Advance(2000);
    first->Append(Refresh(1));
    second->Append(Refresh(2));
  }
  EXPECT_FALSE(first->HoldsLock());
  first->Stop();
  second->Stop();
  const FileRows file = ReadRows(File("2026-07-01.csv"));
  ASSERT_TRUE(file.whole);
  ASSERT_EQ(file.rows.size(), 3u);
  for (const Row& row : file.rows) EXPECT_EQ(row.sensors[0].celsius, 2.0);
  EXPECT_EQ(NotesWith(QStringLiteral("another copy of Quorvin took the lock")), 1);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace recordtest
