#include "history/Summaries.h"

#include <cstdio>

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace history {

int LevelFor(double seconds, int columns) {
  const double column = seconds / double(std::max(columns, 1));
  if (column < kRowsUpToColumnSeconds) return kRows;
  int level = 0;
  while (level + 1 < record::kSummaryLevels && double(record::kBucketSeconds[level + 1]) <= column)
    ++level;
  return level;
}

QDate UtcDay(double key) {
  return QDateTime::fromSecsSinceEpoch(qint64(std::floor(key)), Qt::UTC).date();
}

Summaries::Summaries(QString folder, QString cacheFolder)
    : folder_(folder),
      cache_(folder, std::move(cacheFolder)),
      now_([] { return int64_t(QDateTime::currentMSecsSinceEpoch()); }),
      tail_(folder) {
  // Without a safe cache every summary is made from the rows: slower, and
  // said once, so that the user can put it right.
  if (!cache_.CacheFault().isEmpty())
    std::fprintf(stderr, "quorvin-history: the summaries are not cached: %s\n",
                 qPrintable(cache_.CacheFault()));
}

void Summaries::SetClock(std::function<int64_t()> utcMsNow) {
  now_ = utcMsNow;
  tail_.SetClock(std::move(utcMsNow));
}

void Summaries::Clear() {
  level_ = kRows;
  first_ = last_ = QDate();
  days_.clear();
  days_.shrink_to_fit();
  tailOn_ = false;
  tailSummary_ = record::SummaryBuilder();
  tail_ = record::RecordReader(folder_);  // reads its days anew
  tail_.SetClock(now_);
}

void Summaries::Load(const QDate& first, const QDate& last, int level) {
  if (level == level_ && first == first_ && last == last_) return;
  Clear();
  level_ = level;
  first_ = first;
  last_ = last;
  // The newest day grows while Quorvin runs: it is read as rows, and so is
  // any day after it; every day before it comes from the cache.
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  const QDate newest = record::RecordReader::LatestDay(folder_, today);
  auto stamps = record::StampDays(folder_, first, last);
  if (newest.isValid()) stamps.erase(stamps.lower_bound(newest), stamps.end());
  days_ = cache_.Get(stamps, level);
  tailOn_ = newest.isValid() && (!last.isValid() || newest <= last) && newest >= first;
  if (tailOn_) {
    tail_.SetDays(newest, last);
    Poll();
  }
}

bool Summaries::Poll() {
  if (!tailOn_) return false;
  record::RecordReader::Batch batch = tail_.Poll();
  if (batch.restart) tailSummary_ = record::SummaryBuilder();
  for (const record::Row& row : batch.rows) tailSummary_.Take(row);
  return batch.restart || !batch.rows.empty();
}

const record::SummaryBucket* Summaries::BucketAt(double key, int sensor) const {
  if (level_ == kRows) return nullptr;
  const double width = double(record::kBucketSeconds[level_]);
  const auto find = [&](const record::DaySummary& day) -> const record::SummaryBucket* {
    const auto& buckets = day.buckets[level_][sensor];
    auto at =
        std::upper_bound(buckets.begin(), buckets.end(), key,
                         [](double k, const record::SummaryBucket& b) { return k < b.start; });
    if (at == buckets.begin()) return nullptr;
    --at;
    return key < at->start + width && at->count > 0 ? &*at : nullptr;
  };
  for (const record::DaySummary& day : days_)
    if (const record::SummaryBucket* b = find(day)) return b;
  return tailOn_ ? find(tailSummary_.Summary()) : nullptr;
}

void Summaries::Fill(RecordModel& model) const {
  model.Clear();
  for (const record::DaySummary& day : days_) model.AppendSummary(day, level_);
  if (tailOn_) model.AppendSummary(tailSummary_.Summary(), level_);
}

QList<record::ReadNote> Summaries::Notes() const {
  // A folder that is not there (a module asked for before it wrote a row)
  // has no day to poll: the reader says so as it would for the rows.
  if (!QFileInfo(folder_).isDir()) return record::RecordReader(folder_).Notes();
  // Only the newest day is read as rows; a range before it has no reader's
  // word to give (one that never read would say the folder is not there).
  if (!tailOn_) return {};
  return tail_.Notes();
}

}  // namespace history
