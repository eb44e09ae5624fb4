// The record at the resolution a plot draws it: which resolution a range
// needs on a number of pixel columns, and the record's days as summaries
// (record/Summary.h) for ranges too wide for every row. Days before the
// newest come from the cache, made and written there when missing or
// stale; the newest days are read as rows and summarised here, poll by
// poll, as the files grow. Never more than the days asked for is held.
#ifndef QUORVIN_HISTORY_SUMMARIES_H
#define QUORVIN_HISTORY_SUMMARIES_H

#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/RecordModel.h"
#include "record/RecordReader.h"
#include "record/Summary.h"

namespace history {

// Rows: a plot whose pixel column spans less than this many seconds (a
// minute bucket) is drawn from every row, so that an hour, or half a day,
// shows each row; wider ones from summaries.
inline constexpr double kRowsUpToColumnSeconds = 60;
inline constexpr int kRows = -1;

// The resolution a plot of `seconds` on `columns` pixel columns draws:
// kRows, or the coarsest summary level whose buckets are no wider than a
// column.
int LevelFor(double seconds, int columns);

// The UTC date of a key (seconds since the epoch).
QDate UtcDay(double key);

class Summaries {
 public:
  // The record in `folder`; summaries cached in `cacheFolder` (empty, or
  // a folder others could have made or may write: none, every day made
  // from its rows at each load; the latter said on standard error).
  Summaries(QString folder, QString cacheFolder);

  // The clock rows far ahead are held against (as RecordReader's).
  void SetClock(std::function<int64_t()> utcMsNow);

  // Holds the days from `first` to `last` (file dates; invalid `last`: up
  // to the newest, followed by Poll) at `level`. Reads only when they or
  // the level differ from those held.
  void Load(const QDate& first, const QDate& last, int level);
  bool Loaded() const { return level_ != kRows; }
  int Level() const { return level_; }
  QDate First() const { return first_; }
  QDate Last() const { return last_; }
  // Reads the rows added to the newest days; true when there were any
  // (the model is then to be filled again).
  bool Poll();
  // Fills `model` anew with the days held.
  void Fill(RecordModel& model) const;
  // The bucket of `sensor` (0 or 1) at the level held that holds `key`;
  // nullptr when none does.
  const record::SummaryBucket* BucketAt(double key, int sensor) const;
  // What the reader of the newest days did not read.
  QList<record::ReadNote> Notes() const;
  const record::SummaryCache::Counts& Counts() const { return cache_.counts(); }
  void Clear();

 private:
  QString folder_;
  record::SummaryCache cache_;
  std::function<int64_t()> now_;
  QDate first_, last_;
  int level_ = kRows;
  std::vector<record::DaySummary> days_;  // before the newest, in order
  record::RecordReader tail_;             // the newest days, as they grow
  bool tailOn_ = false;
  record::SummaryBuilder tailSummary_;
};

}  // namespace history

#endif
