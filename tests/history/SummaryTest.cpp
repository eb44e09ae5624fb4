// The record's summaries against its rows: each bucket's count, lowest,
// highest and mean; a one-row spike and a one-row gap kept at every zoom
// from an hour to a year, every row drawn at an hour; the cache file made
// again when its day file changes size or time, when it is damaged or
// foreign, and the viewer working on when it cannot write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "history/Decimate.h"
#include "history/RecordModel.h"
#include "history/Summaries.h"
#include "record/RecordReader.h"
#include "record/Summary.h"
#include "tests/history/RecordMaker.h"

namespace {

using history::Line;
using history::RecordModel;
using record::DaySummary;
using record::SummaryBucket;

// 2026-09-01 00:00 CEST (the suite runs with TZ=Europe/Berlin); three days
// like the benchmark's, a one-row spike of 7.5 degrees and a one-row gap
// (sensor 1 open) on the second day, away from the daily two minutes lost.
constexpr int64_t kT0 = 1788213600000;
constexpr int64_t kSpike = kT0 + 86400000LL + 4 * 3600000LL + 37 * 2000;
constexpr int64_t kGap = kT0 + 86400000LL + 9 * 3600000LL + 11 * 2000;

class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordMaker::Days(record.path(), kT0, 3, kSpike, 7.5, kGap); }
  QString Folder() const { return record.path(); }
  QString Cache() const { return cache.filePath(QStringLiteral("summaries")); }
  static QDate Day(int n) { return QDate(2026, 9, 1).addDays(n); }

  QTemporaryDir record, cache;
};

// A bucket of every sensor reading, straight from the rows.
struct Expected {
  uint32_t count = 0;
  double low = INFINITY, high = -INFINITY, sum = 0;
};

TEST_F(SummaryTest, EachBucketHoldsItsRowsCountLowestHighestAndMean) {
  for (int n = 0; n < 3; ++n) {
    record::RecordReader reader(Folder());
    reader.SetDays(Day(n), Day(n));
    const std::vector<record::Row> rows = reader.Poll().rows;
    ASSERT_GT(rows.size(), 40000u);
    const DaySummary summary = record::SummariseDay(Folder(), Day(n));
    EXPECT_EQ(summary.rows, int64_t(rows.size()));
    EXPECT_TRUE(summary.dual);
    for (int level = 0; level < record::kSummaryLevels; ++level) {
      const int64_t width = record::kBucketSeconds[level];
      for (int sensor = 0; sensor < 2; ++sensor) {
        std::map<int64_t, Expected> expected;
        for (const record::Row& row : rows) {
          const auto& cell = row.sensors[size_t(sensor)];
          if (cell.state != record::SensorState::Reading) continue;
          Expected& e = expected[int64_t(std::floor(double(row.utcMs) / 1000 / double(width)))];
          ++e.count;
          e.low = std::min(e.low, *cell.celsius);
          e.high = std::max(e.high, *cell.celsius);
          e.sum += *cell.celsius;
        }
        std::map<int64_t, const SummaryBucket*> got;
        for (const SummaryBucket& b : summary.buckets[level][sensor])
          if (b.count > 0) got[int64_t(b.start) / width] = &b;
        ASSERT_EQ(got.size(), expected.size()) << "level " << level << " sensor " << sensor;
        for (const auto& [index, e] : expected) {
          ASSERT_TRUE(got.count(index));
          const SummaryBucket& b = *got[index];
          EXPECT_EQ(b.count, e.count);
          EXPECT_EQ(b.low, e.low);
          EXPECT_EQ(b.high, e.high);
          EXPECT_NEAR(b.sum / b.count, e.sum / e.count, 1e-9);
        }
      }
    }
  }
  // The spike is the highest of its hour, at its own time.
  const DaySummary second = record::SummariseDay(Folder(), Day(1));
  bool found = false;
  for (const SummaryBucket& b : second.buckets[1][0])
    if (b.start + b.highAt == double(kSpike) / 1000) found = b.high > b.low + 7;
  EXPECT_TRUE(found);
}

TEST_F(SummaryTest, ASummaryReadsBackFromTheCacheAsItWasMade) {
  const DaySummary made = record::SummariseDay(Folder(), Day(1));
  const auto stamps = record::StampDay(Folder(), Day(1));
  const QString path = record::SummaryPath(Cache(), Day(1));
  ASSERT_TRUE(record::WriteSummary(path, made, stamps));
  const auto read = record::ReadSummary(path, stamps, record::kSummaryLevels);
  ASSERT_TRUE(read);
  for (int level = 0; level < record::kSummaryLevels; ++level)
    for (int sensor = 0; sensor < 2; ++sensor) {
      const auto& a = made.buckets[level][sensor];
      const auto& b = read->buckets[level][sensor];
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(SummaryBucket)), 0);
    }
  EXPECT_EQ(read->steps.size(), made.steps.size());
  ASSERT_EQ(read->events.size(), made.events.size());
  EXPECT_EQ(read->events.back().word, made.events.back().word);
  EXPECT_EQ(read->lastKey, made.lastKey);
  // Only the level asked for is read.
  const auto hours = record::ReadSummary(path, stamps, 1);
  ASSERT_TRUE(hours);
  EXPECT_TRUE(hours->buckets[0][0].empty());
  EXPECT_EQ(hours->buckets[1][0].size(), made.buckets[1][0].size());
}

// What a plot of `seconds` ending at the record's end draws of sensor 1 on
// 1200 columns: from the rows or the summaries, as the viewer chooses.
struct Drawn {
  int level;
  QVector<double> keys, values;
};
Drawn Draw(const QString& folder, const QString& cache, double from, double to) {
  constexpr int kColumns = 1200;
  Drawn d{history::LevelFor(to - from, kColumns), {}, {}};
  RecordModel model;
  if (d.level == history::kRows) {
    record::RecordReader reader(folder);
    model.Append(reader.Poll().rows);
  } else {
    history::Summaries summaries(folder, cache);
    summaries.Load(history::UtcDay(from).addDays(-1), history::UtcDay(to).addDays(1), d.level);
    summaries.Fill(model);
  }
  history::Decimate(model.Get(RecordModel::kSensor1), from, to, kColumns, d.keys, d.values);
  return d;
}

TEST_F(SummaryTest, AOneRowSpikeAndAOneRowGapShowAtEveryZoomAndAnHourDrawsEveryRow) {
  const double spike = double(kSpike) / 1000, gap = double(kGap) / 1000;
  struct Zoom {
    double seconds;
    int level;
  };
  // An hour and half a day from every row, a day and a week from minutes,
  // 90 days and a year from hours; each centred between the spike and the
  // gap.
  for (const Zoom zoom : {Zoom{3600, history::kRows}, Zoom{43200, history::kRows}, Zoom{86400, 0},
                          Zoom{7 * 86400, 0}, Zoom{90 * 86400, 1}, Zoom{365 * 86400, 1}}) {
    SCOPED_TRACE(zoom.seconds);
    const double centre = zoom.seconds <= 3600 ? spike : (spike + gap) / 2;
    const double from = centre - zoom.seconds / 2, to = centre + zoom.seconds / 2;
    const Drawn d = Draw(Folder(), Cache(), from, to);
    EXPECT_EQ(d.level, zoom.level);
    const double column = zoom.seconds / 1200;
    bool spikeShown = false, gapShown = false;
    for (qsizetype i = 0; i < d.keys.size(); ++i) {
      // 7.5 above its neighbours, which lie within a degree of each other.
      if (std::abs(d.keys[i] - spike) <= column && d.values[i] > 45) spikeShown = true;
      if (std::abs(d.keys[i] - gap) <= column && std::isnan(d.values[i])) gapShown = true;
    }
    EXPECT_TRUE(spikeShown);
    if (gap > from && gap < to) {
      EXPECT_TRUE(gapShown);
    }
    if (zoom.seconds <= 3600) {
      // Every row of the hour (both ends fall on rows), and one beyond each
      // edge.
      EXPECT_EQ(d.keys.size(), 1801 + 2);
    }
  }
}

TEST_F(SummaryTest, ASummaryIsMadeAgainWhenItsDayFileChangesSizeOrTime) {
  // A copy of the second day, to be changed.
  QTemporaryDir copy;
  const QString dayFile = QDir(copy.path()).filePath(record::DayFileName(Day(1)));
  ASSERT_TRUE(QFile::copy(QDir(Folder()).filePath(record::DayFileName(Day(1))), dayFile));
  record::SummaryCache cache(copy.path(), Cache());
  ASSERT_TRUE(cache.Get(Day(1), 0));
  EXPECT_EQ(cache.counts().built, 1);
  EXPECT_EQ(cache.counts().written, 1);
  ASSERT_TRUE(cache.Get(Day(1), 0));
  EXPECT_EQ(cache.counts().read, 1);

  // A row more: another size.
  const int64_t late = kT0 + 2 * 86400000LL - 3600000;  // 23:00 on the second day
  {
    RecordMaker more(copy.path());
    more.Add(RecordMaker::Reading(late + 1000, record::Kind::Refresh, 99.0, 20.0, 40.0));
  }
  auto summary = cache.Get(Day(1), 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(cache.counts().built, 2);
  EXPECT_EQ(summary->buckets[1][0].back().high, 99.0);

  // The same size, a cell changed by hand and the file's time with it.
  QFile file(dayFile);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.lastIndexOf(",99,");
  ASSERT_GT(at, 0);
  bytes.replace(at, 4, ",88,");
  file.seek(0);
  file.write(bytes);
  file.close();
  const struct utimbuf later { std::time(nullptr) + 60, std::time(nullptr) + 60 };
  ASSERT_EQ(::utime(QFile::encodeName(dayFile).constData(), &later), 0);
  summary = cache.Get(Day(1), 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(cache.counts().built, 3);
  EXPECT_EQ(summary->buckets[1][0].back().high, 88.0);
  // And read from the cache again once made.
  ASSERT_TRUE(cache.Get(Day(1), 1));
  EXPECT_EQ(cache.counts().read, 2);

  // Edited in place at the same size with its time put back (touch -r):
  // its change time tells.
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(dayFile).constData(), &before), 0);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  bytes = file.readAll();
  bytes.replace(bytes.lastIndexOf(",88,"), 4, ",77,");
  file.seek(0);
  file.write(bytes);
  file.close();
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dayFile).constData(), times, 0), 0);
  summary = cache.Get(Day(1), 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(cache.counts().built, 4);
  EXPECT_EQ(summary->buckets[1][0].back().high, 77.0);
}

// The cache only in a folder of this user's that no one else may write:
// else another user could have made it to receive this user's readings,
// or put a forged summary in it. Then every summary comes from the rows.
TEST_F(SummaryTest, TheCacheIsKeptOnlyInAFolderThatNoOneElseCouldHaveMadeOrMayWrite) {
  const QString forged = cache.filePath(QStringLiteral("forged/quorvin/summaries"));
  {
    // A summary of the day as it stands, put where another user wants it.
    record::SummaryCache honest(Folder(), Cache());
    ASSERT_TRUE(honest.Get(Day(1), 0));
    ASSERT_TRUE(QDir().mkpath(forged));
    ASSERT_TRUE(
        QFile::copy(record::SummaryPath(Cache(), Day(1)), record::SummaryPath(forged, Day(1))));
  }
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // false: cannot be arranged as this user
    const char* fault;
  };
  const QByteArray top = QFile::encodeName(cache.filePath(QStringLiteral("forged")));
  const Case cases[] = {
      {"a folder others may write",
       [&] { return ::chmod(QFile::encodeName(forged).constData(), 0777) == 0; },
       "others may write"},
      {"a folder above it others may write, without the sticky bit",
       [&] {
         return ::chmod(QFile::encodeName(forged).constData(), 0700) == 0 &&
                ::chmod(top.constData(), 0777) == 0;
       },
       "others may write"},
      {"another user's folder",
       [&] {
         return ::geteuid() == 0 && ::chmod(top.constData(), 0755) == 0 &&
                ::chown(QFile::encodeName(forged).constData(), 65534, 65534) == 0;
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.arrange()) {
      std::printf("skipped: %s needs root\n", c.what);
      continue;
    }
    record::SummaryCache cache(Folder(), forged);
    EXPECT_TRUE(cache.CacheFault().contains(QLatin1String(c.fault)))
        << cache.CacheFault().toStdString();
    ASSERT_TRUE(cache.Get(Day(2), 0));
    ASSERT_TRUE(cache.Get(Day(1), 0));
    EXPECT_EQ(cache.counts().read, 0);
    EXPECT_EQ(cache.counts().written, 0);
    EXPECT_FALSE(QFileInfo::exists(record::SummaryPath(forged, Day(2))));
  }
  // A folder of this user's alone, sticky and open to all above it (/tmp):
  // used.
  ASSERT_EQ(::chmod(top.constData(), 01777), 0);
  ASSERT_EQ(::chown(QFile::encodeName(forged).constData(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(forged).constData(), 0700), 0);
  record::SummaryCache mine(Folder(), forged);
  EXPECT_EQ(mine.CacheFault(), QString());
  ASSERT_TRUE(mine.Get(Day(1), 0));
  EXPECT_EQ(mine.counts().read, 1);
}

TEST_F(SummaryTest, ADamagedOrForeignCacheFileIsMadeAgain) {
  const QString path = record::SummaryPath(Cache(), Day(1));
  struct Damage {
    const char* what;
    std::function<void(QByteArray&)> apply;
  };
  const Damage damages[] = {
      {"another program's file", [](QByteArray& b) { b = "P5\n2 2\n255\nabcd"; }},
      {"another version", [](QByteArray& b) { b[8] = char(b[8] + 1); }},
      {"a byte of the header", [](QByteArray& b) { b[40] = char(b[40] ^ 1); }},
      {"a byte of the buckets",
       [](QByteArray& b) { b[b.size() - 100] = char(b[b.size() - 100] ^ 0x10); }},
      {"cut short", [](QByteArray& b) { b.chop(1000); }},
      {"empty", [](QByteArray& b) { b.clear(); }},
  };
  const DaySummary fresh = record::SummariseDay(Folder(), Day(1));
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    record::SummaryCache cache(Folder(), Cache());
    ASSERT_TRUE(cache.Get(Day(1), 0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    damage.apply(bytes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    record::SummaryCache again(Folder(), Cache());
    const auto summary = again.Get(Day(1), 0);
    ASSERT_TRUE(summary);
    EXPECT_EQ(again.counts().read, 0);
    EXPECT_EQ(again.counts().built, 1);
    ASSERT_EQ(summary->buckets[0][0].size(), fresh.buckets[0][0].size());
    EXPECT_EQ(std::memcmp(summary->buckets[0][0].data(), fresh.buckets[0][0].data(),
                          fresh.buckets[0][0].size() * sizeof(SummaryBucket)),
              0);
    // Written whole again.
    EXPECT_TRUE(record::ReadSummary(path, record::StampDay(Folder(), Day(1)), 0));
    QFile::remove(path);
  }
}

TEST_F(SummaryTest, ACacheThatCannotBeWrittenDrawsTheSameFromTheRows) {
  // A file where the cache's folder would be: nothing can be made there,
  // not even by root.
  QFile blocker(cache.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString unwritable = blocker.fileName() + QStringLiteral("/summaries");
  const double from = double(kT0) / 1000, to = from + 90 * 86400;
  const Drawn blocked = Draw(Folder(), unwritable, from, to);
  const Drawn cached = Draw(Folder(), Cache(), from, to);
  const Drawn none = Draw(Folder(), QString(), from, to);
  EXPECT_FALSE(QFileInfo::exists(unwritable));
  ASSERT_GT(cached.keys.size(), 100);
  for (const Drawn* d : {&blocked, &none}) {
    EXPECT_EQ(d->keys, cached.keys);
    ASSERT_EQ(d->values.size(), cached.values.size());
    for (qsizetype i = 0; i < d->values.size(); ++i)
      EXPECT_TRUE(d->values[i] == cached.values[i] ||
                  (std::isnan(d->values[i]) && std::isnan(cached.values[i])));
  }
}

}  // namespace
