// Summaries of the record: for each day, each sensor's line in buckets of
// UTC time (a minute and an hour), with the set point's and limits' steps
// and the events kept whole, so that a viewer draws weeks and months
// without reading every row. They are a cache beside the record, never the
// record: the day files stay the contract, and a summary is thrown away and
// made again whenever it does not match them.
//
// A bucket holds, of one line's points within it (record/Lines.h): how
// many, their sum, the first, lowest, highest and last with their times,
// and where the line broke (the first and last break). Drawn as those
// points, a one-row spike keeps its height and a one-row gap stays a gap
// at every zoom.
//
// The cache file of a day (SummaryPath) holds a header (magic, version,
// byte order, the day, the size and modification time of each of the day's
// files it was made from, a table of sections with their checksums) and
// three sections: the day's steps, events and ends; the hour buckets; the
// minute buckets. A reader reads the header and only the sections it needs.
// A file whose header or section does not check out, whose day files have
// another size or time now, or of another version, reads as none.
//
// Qt Core only. A SummaryBuilder or SummaryCache belongs to one thread;
// the free functions may be called from any thread.
#ifndef QUORVIN_RECORD_SUMMARY_H
#define QUORVIN_RECORD_SUMMARY_H

#include <QDate>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "record/Lines.h"
#include "record/RecordFormat.h"

namespace record {

// The buckets' widths in seconds, finest first. A minute is finer than a
// plot of a day or more draws a pixel column; an hour is a column of a
// plot of two months or more.
inline constexpr int kSummaryLevels = 2;
inline constexpr int64_t kBucketSeconds[kSummaryLevels] = {60, 3600};

// One line's points within [start, start + width) seconds since the epoch.
// Times are seconds after `start`.
struct SummaryBucket {
  double start = 0;
  double sum = 0;  // of the values; the mean is sum / count
  double first = 0, low = 0, high = 0, last = 0;
  float firstAt = 0, lowAt = 0, highAt = 0, lastAt = 0;
  float breakFirstAt = 0, breakLastAt = 0;  // with breaks > 0
  uint32_t count = 0;                       // values
  uint32_t breaks = 0;
};

struct StepPoint {
  int line = kSetPoint;  // a step line: kSetPoint, kLowLimit, kHighLimit or kPlanned
  double key = 0;
  double value = 0;  // NaN: a break
};

// What the cache file of a day was made from: each of its day files. The
// inode and the change time too: a file edited in place at the same size
// with its modification time put back still has a new change time, which
// no user can set.
struct DayFileStamp {
  QString name;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t inode = 0;
  int64_t ctimeNs = 0;
  bool operator==(const DayFileStamp&) const = default;
};

struct DaySummary {
  QDate day;  // the day files' date (the writer's local date)
  // By level, then sensor (kSensor1, kSensor2); in time order.
  std::vector<SummaryBucket> buckets[kSummaryLevels][2];
  std::vector<StepPoint> steps;  // in time order
  std::vector<LineEvent> events;
  int64_t rows = 0;
  // The first and last row's keys (NaN without rows); whether the first
  // row opens a run (a start row); whether a second sensor appears; each
  // line's value after the last row (NaN: broken).
  double firstKey, lastKey;
  bool opensRun = false;
  bool dual = false;
  double last[kLineCount];
  DaySummary();
};

// Summarises rows taken in time order (a day's, or any span's).
class SummaryBuilder {
 public:
  explicit SummaryBuilder(QDate day = QDate());
  void Take(const Row& row);
  // What the rows taken so far summarise to; the same whether they came
  // at once or over many calls.
  const DaySummary& Summary() const { return summary_; }

 private:
  class Sink;
  LineMaker maker_;
  DaySummary summary_;
};

// The stamps of `day`'s files in `folder` (every part), in name order;
// empty when it has none.
std::vector<DayFileStamp> StampDay(const QString& folder, const QDate& day);
// The same for every day from `first` to `last` (invalid: open) that has
// a file, listing the folder once.
std::map<QDate, std::vector<DayFileStamp>> StampDays(const QString& folder, const QDate& first,
                                                     const QDate& last);

// The cache folder of the record in `recordFolder`: quorvin/summaries/ in
// the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), then a name
// made from the record folder's absolute path, so that two records never
// share summaries. Not created here.
QString SummaryFolder(const QString& recordFolder);
// The cache file of `day` in `summaryFolder`.
QString SummaryPath(const QString& summaryFolder, const QDate& day);

// Makes the cache folder `summaryFolder` (missing folders 0700) and says
// whether it may hold this user's summaries: empty when it may, else why
// not, one line. It may when it and every folder above it belong to this
// user or root, it and the folders made for it are writable by this user
// alone, and a folder above it that others may write has the sticky bit
// (/tmp): then no one else can have made it, put summaries in it or
// replace it. Readings of a record others may not read never go into a
// folder they made, and no summary of theirs is ever drawn.
QString PrepareSummaryFolder(const QString& summaryFolder);

// Writes `summary`, made from the files `stamps` names, to `path`, making
// its folder (mode 0700) when missing; replaced whole
// (platform/AtomicFile.h). False with `error` set when it cannot.
bool WriteSummary(const QString& path, const DaySummary& summary,
                  const std::vector<DayFileStamp>& stamps, QString* error = nullptr);

// Reads the cache file at `path` when it was made from exactly the files
// `stamps` names: its ends, steps and events, and the buckets of `level`
// (-1: none; kSummaryLevels: all). Nothing when it is missing, damaged,
// foreign, of another version, or stale.
std::optional<DaySummary> ReadSummary(const QString& path, const std::vector<DayFileStamp>& stamps,
                                      int level);

// Reads `day`'s rows from `folder` (all its parts, as RecordReader reads
// them) and summarises them. Blocks for the read: some 60 ms for a full
// day of two sensors.
DaySummary SummariseDay(const QString& folder, const QDate& day);

// A day's summary from the cache, or made from the rows and written to the
// cache. `cacheFolder` empty, or refused by PrepareSummaryFolder: no
// cache, every summary made from the rows.
class SummaryCache {
 public:
  SummaryCache(QString recordFolder, QString cacheFolder);
  // Why a cache folder given is not used; empty when it is (or none was).
  const QString& CacheFault() const { return cacheFault_; }

  struct Counts {
    int read = 0;     // from the cache
    int built = 0;    // from the rows
    int written = 0;  // of those, written to the cache
  };
  // `day`'s summary with the buckets of `level` (as ReadSummary); `write`:
  // whether one made from the rows goes to the cache. Nothing when the
  // day has no file.
  std::optional<DaySummary> Get(const QDate& day, int level, bool write = true);
  // The same for days whose stamps (StampDays) are known; the summaries
  // the cache does not hold are made on every core.
  std::vector<DaySummary> Get(const std::map<QDate, std::vector<DayFileStamp>>& days, int level,
                              bool write = true);
  const Counts& counts() const { return counts_; }
  const QString& RecordFolder() const { return recordFolder_; }
  const QString& CacheFolder() const { return cacheFolder_; }

 private:
  QString recordFolder_, cacheFolder_;
  QString cacheFault_;
  bool cacheFailed_ = false;  // a write failed: not tried again
  Counts counts_;
};

}  // namespace record

#endif
