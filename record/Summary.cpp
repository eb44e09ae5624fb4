/*
 * Summarises one day's rows into per-sensor buckets at two widths, plus step points and events,
 * and keeps each summary in a binary cache file of its own. SummaryBuilder hands every row to its
 * maker, whose Sink sends step lines to a list and other lines to the buckets of every level.
 * WriteSummary stores magic, version, byte-order mark, a checksummed header holding the day's file
 * stamps and each section's length and checksum, then the sections. ReadSummary returns nothing
 * unless all of these match, so a cache file is used only while the day's files keep their names,
 * sizes and modification times. SummaryCache::Get reads what it can, summarises the rest on
 * several threads, writes only summaries whose files did not change meanwhile, and writes no more
 * after the first failed write.
 */
#include "record/Summary.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/AtomicFile.h"
#include "record/RecordReader.h"

namespace record {

namespace {

// Marks keys and last values that no row has given yet.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cache file: magic, version and a byte-order mark, then the header's
// length and its bytes, then its checksum; the sections follow.
constexpr char kMagic[8] = {'Q', 'V', 'R', 'S', 'U', 'M', 'M', '\n'};
// ReadSummary refuses any other version, so files of another layout are rebuilt rather than
// misread.
constexpr quint32 kVersion = 4;
// Written in native byte order; on a machine of the other order its bytes read back differently
// and the file is refused.
constexpr quint32 kByteOrder = 0x01020304;
// Larger than any header of a day's few files: a length beyond it is damage.
constexpr quint32 kLongestHeader = 64 * 1024;
// Sections follow the header in this order; ReadSummary finds each one by adding up the lengths of
// those before it.
enum Section { kEnds, kHourBuckets, kMinuteBuckets, kSections };
static_assert(kSummaryLevels == 2);
// Level 0 is kept in the minute section and level 1 in the hour section; WriteSummary stores them
// the same way.
constexpr Section kLevelSection[kSummaryLevels] = {kMinuteBuckets, kHourBuckets};

// Buckets are stored as their raw bytes, so a change to the struct's layout would misread every
// existing cache file; these checks stop a silent change.
static_assert(std::is_trivially_copyable_v<SummaryBucket>);
static_assert(sizeof(SummaryBucket) == 80);

// FNV-1a, 64 bits: enough to tell a damaged cache file from a whole one.
quint64 Checksum(QByteArrayView bytes) {
  quint64 h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= quint8(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Times are kept as float offsets from the bucket's start: with start 3600 and at 3612.5, t is
// 12.5. A NaN value is a break: only the count and the first and last break times change, and the
// value figures stay as they were.
void Add(SummaryBucket& b, double at, double value) {
  const float t = float(at - b.start);
  if (std::isnan(value)) {
    if (b.breaks == 0) b.breakFirstAt = t;
    b.breakLastAt = t;
    ++b.breaks;
    return;
  }
  // The first value sets every figure, so the comparisons below leave it as both low and high.
  if (b.count == 0) {
    b.first = b.low = b.high = value;
    b.firstAt = b.lowAt = b.highAt = t;
  }
  if (value < b.low) b.low = value, b.lowAt = t;
  if (value > b.high) b.high = value, b.highAt = t;
  b.last = value;
  b.lastAt = t;
  b.sum += value;
  ++b.count;
}

// The bucket start is the key rounded down to the width: with width 60, key 3725 goes to the
// bucket at 3720. A key in the newest bucket also takes the search below, which finds that bucket.
void AddToLevel(std::vector<SummaryBucket>& buckets, int64_t width, double key, double value) {
  const double start = std::floor(key / double(width)) * double(width);
  if (buckets.empty() || buckets.back().start < start) {
    SummaryBucket b;
    b.start = start;
    buckets.push_back(b);
    return Add(buckets.back(), key, value);
  }
  // A row before the newest (a clock set back): its own bucket, in order.
  auto at = std::lower_bound(buckets.begin(), buckets.end(), start,
                             [](const SummaryBucket& b, double s) { return b.start < s; });
  if (at == buckets.end() || at->start != start) {
    SummaryBucket b;
    b.start = start;
    at = buckets.insert(at, b);
  }
  Add(*at, key, value);
}

QDataStream& operator<<(QDataStream& out, const DayFileStamp& s) {
  return out << s.name << qint64(s.size) << qint64(s.mtimeNs);
}
// Read through qint64 so the widths match what operator<< wrote.
QDataStream& operator>>(QDataStream& in, DayFileStamp& s) {
  qint64 size = 0, mtime = 0;
  in >> s.name >> size >> mtime;
  s.size = size;
  s.mtimeNs = mtime;
  return in;
}

// Each list's count comes before its entries so that ReadEnds can check it against the bytes. An
// absent alarm sensor is written as 0, and ReadEnds reads 0 back as absent.
QByteArray EndsSection(const DaySummary& s) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << qint64(s.rows) << s.firstKey << s.lastKey << s.opensRun << s.dual;
  for (double v : s.last) out << v;
  out << quint64(s.steps.size());
  for (const StepPoint& p : s.steps) out << qint32(p.line) << p.key << p.value;
  out << quint64(s.events.size());
  for (const LineEvent& e : s.events)
    out << e.key << e.word << e.alarmKind << qint32(e.alarmSensor.value_or(0)) << e.alarm << e.note;
  return bytes;
}

bool ReadEnds(const QByteArray& bytes, DaySummary& s) {
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_6_0);
  qint64 rows = 0;
  in >> rows >> s.firstKey >> s.lastKey >> s.opensRun >> s.dual;
  s.rows = rows;
  for (double& v : s.last) in >> v;
  quint64 n = 0;
  in >> n;
  // No more entries than the bytes could hold (a step takes 20, an event at
  // least 21): a count that says otherwise allocates nothing.
  if (in.status() != QDataStream::Ok || n > quint64(bytes.size()) / 20) return false;
  s.steps.resize(size_t(n));
  for (StepPoint& p : s.steps) {
    qint32 line = 0;
    in >> line >> p.key >> p.value;
    // A line id below kSetPoint or at or above kLineCount is taken as damage.
    if (line < kSetPoint || line >= kLineCount) return false;
    p.line = line;
  }
  in >> n;
  if (in.status() != QDataStream::Ok || n > quint64(bytes.size()) / 21) return false;
  s.events.resize(size_t(n));
  for (LineEvent& e : s.events) {
    qint32 sensor = 0;
    in >> e.key >> e.word >> e.alarmKind >> sensor >> e.alarm >> e.note;
    if (sensor != 0) e.alarmSensor = sensor;
  }
  // Bytes left over after the events also make the section fail.
  return in.status() == QDataStream::Ok && in.atEnd();
}

// For each of the two sensors: the bucket count as 8 raw bytes, then the buckets' raw bytes, all
// in native order.
QByteArray BucketSection(const std::vector<SummaryBucket> (&sensors)[2]) {
  QByteArray bytes;
  for (const auto& buckets : sensors) {
    const quint64 n = buckets.size();
    bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    bytes.append(reinterpret_cast<const char*>(buckets.data()),
                 qsizetype(buckets.size() * sizeof(SummaryBucket)));
  }
  return bytes;
}

bool ReadBuckets(QByteArrayView bytes, std::vector<SummaryBucket> (&sensors)[2]) {
  qsizetype at = 0;
  for (auto& buckets : sensors) {
    quint64 n = 0;
    if (bytes.size() - at < qsizetype(sizeof n)) return false;
    std::memcpy(&n, bytes.data() + at, sizeof n);
    at += qsizetype(sizeof n);
    // Dividing avoids overflow: with 168 bytes left and 80-byte buckets, a count above 2 is
    // refused before anything is resized.
    if (n > quint64(bytes.size() - at) / sizeof(SummaryBucket)) return false;
    buckets.resize(size_t(n));
    // An empty sensor has no storage to copy into (its data() may be null).
    if (n > 0) std::memcpy(buckets.data(), bytes.data() + at, size_t(n) * sizeof(SummaryBucket));
    at += qsizetype(n * sizeof(SummaryBucket));
  }
  // The section must be used up exactly.
  return at == bytes.size();
}

}  // namespace

// NaN until a row gives a key or a value.
DaySummary::DaySummary() : firstKey(kNaN), lastKey(kNaN) {
  std::fill(std::begin(last), std::end(last), kNaN);
}

// Fills the summary it was given; step points keep the order in which they came.
class SummaryBuilder::Sink : public LineSink {
 public:
  explicit Sink(DaySummary& s) : s_(s) {}
  void Point(LineId id, double key, double value) override {
    if (IsStepLine(id)) {
      s_.steps.push_back({id, key, value});
      return;
    }
    for (int level = 0; level < kSummaryLevels; ++level)
      AddToLevel(s_.buckets[level][id], kBucketSeconds[level], key, value);
  }
  void Event(const LineEvent& event) override { s_.events.push_back(event); }

 private:
  DaySummary& s_;
};

SummaryBuilder::SummaryBuilder(QDate day) {
  summary_.day = day;
}

// The first row sets the first key and whether the day opens with a start row. The last key, the
// dual flag and the last values are copied from the maker after every row, so the summary is whole
// after any row.
void SummaryBuilder::Take(const Row& row) {
  const double key = KeyOf(row);
  if (summary_.rows == 0) {
    summary_.firstKey = key;
    summary_.opensRun = row.kind == Kind::Start;
  }
  ++summary_.rows;
  Sink sink(summary_);
  maker_.Take(row, sink);
  summary_.lastKey = maker_.LastKey();
  summary_.dual = maker_.Dual();
  for (int id = 0; id < kLineCount; ++id) summary_.last[id] = maker_.Last(LineId(id));
}

// Groups the day files whose dates lie between first and last, an invalid bound leaving that side
// open. stat follows links, and a name that cannot be stat'd is skipped. The time is in
// nanoseconds: 5 s and 7 ns give 5000000007.
std::map<QDate, std::vector<DayFileStamp>> StampDays(const QString& folder, const QDate& first,
                                                     const QDate& last) {
  std::map<QDate, std::vector<DayFileStamp>> days;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
    const auto parsed = ParseDayFileName(name);
    if (!parsed || (first.isValid() && parsed->first < first) ||
        (last.isValid() && parsed->first > last))
      continue;
    struct stat info;
    if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &info) != 0) continue;
    days[parsed->first].push_back(
        {name, int64_t(info.st_size),
         int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
  }
  return days;
}

// An empty list when the day has no file.
std::vector<DayFileStamp> StampDay(const QString& folder, const QDate& day) {
  auto days = StampDays(folder, day, day);
  return days.empty() ? std::vector<DayFileStamp>() : std::move(days.begin()->second);
}

// One cache folder per record folder, named by the first 16 hex digits of the SHA-256 of its
// absolute path; links in that path are not resolved, so a folder reached by another path gets
// another cache.
QString SummaryFolder(const QString& recordFolder) {
  const QByteArray path = QFileInfo(recordFolder).absoluteFilePath().toUtf8();
  const QByteArray name =
      QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/quorvin/summaries/") + QString::fromLatin1(name);
}

QString SummaryPath(const QString& summaryFolder, const QDate& day) {
  return summaryFolder + u'/' + day.toString(Qt::ISODate) + QStringLiteral(".summary");
}

// The folder is made when missing and set to owner-only. The header carries the Julian day, the
// stamps, and each section's length and checksum, in the enum's order. ReplaceFile fails when any
// write comes up short.
bool WriteSummary(const QString& path, const DaySummary& summary,
                  const std::vector<DayFileStamp>& stamps, QString* error) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make %1").arg(folder);
    return false;
  }
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QByteArray sections[kSections];
  sections[kEnds] = EndsSection(summary);
  sections[kHourBuckets] = BucketSection(summary.buckets[1]);
  sections[kMinuteBuckets] = BucketSection(summary.buckets[0]);

  QByteArray header;
  {
    QDataStream out(&header, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint64(summary.day.toJulianDay()) << quint64(stamps.size());
    for (const DayFileStamp& s : stamps) out << s;
    for (const QByteArray& section : sections) out << quint64(section.size()) << Checksum(section);
  }
  return platform::ReplaceFile(
      path,
      [&](QIODevice& out) {
        const quint32 length = quint32(header.size());
        const quint64 sum = Checksum(header);
        bool ok = out.write(kMagic, sizeof kMagic) == sizeof kMagic;
        ok = ok && out.write(reinterpret_cast<const char*>(&kVersion), 4) == 4;
        ok = ok && out.write(reinterpret_cast<const char*>(&kByteOrder), 4) == 4;
        ok = ok && out.write(reinterpret_cast<const char*>(&length), 4) == 4;
        ok = ok && out.write(header) == header.size();
        ok = ok && out.write(reinterpret_cast<const char*>(&sum), 8) == 8;
        for (const QByteArray& section : sections) ok = ok && out.write(section) == section.size();
        return ok;
      },
      error);
}

// Nothing when the day has no stamps or when any check fails. Bucket levels other than `level`
// stay empty; `level` equal to kSummaryLevels reads both.
std::optional<DaySummary> ReadSummary(const QString& path, const std::vector<DayFileStamp>& stamps,
                                      int level) {
  QFile file(path);
  if (stamps.empty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  char magic[sizeof kMagic];
  quint32 version = 0, order = 0, length = 0;
  if (file.read(magic, sizeof magic) != sizeof magic ||
      std::memcmp(magic, kMagic, sizeof magic) != 0 ||
      file.read(reinterpret_cast<char*>(&version), 4) != 4 || version != kVersion ||
      file.read(reinterpret_cast<char*>(&order), 4) != 4 || order != kByteOrder ||
      file.read(reinterpret_cast<char*>(&length), 4) != 4 || length > kLongestHeader)
    return std::nullopt;
  const QByteArray header = file.read(length);
  quint64 sum = 0;
  if (header.size() != qsizetype(length) || file.read(reinterpret_cast<char*>(&sum), 8) != 8 ||
      sum != Checksum(header))
    return std::nullopt;

  DaySummary summary;
  QDataStream in(header);
  in.setVersion(QDataStream::Qt_6_0);
  qint64 julian = 0;
  quint64 count = 0;
  in >> julian >> count;
  if (in.status() != QDataStream::Ok || count != stamps.size()) return std::nullopt;
  summary.day = QDate::fromJulianDay(julian);
  for (const DayFileStamp& expected : stamps) {
    DayFileStamp s;
    in >> s;
    // A different stamp means the day's files changed after the summary was made.
    if (!(s == expected)) return std::nullopt;  // stale: the day's files changed
  }
  quint64 lengths[kSections], sums[kSections];
  for (int i = 0; i < kSections; ++i) in >> lengths[i] >> sums[i];
  if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;

  // Sections begin just after the header's checksum: with an ends section of 100 bytes and an hour
  // section of 800, the minute section starts at at + 900.
  qint64 at = file.pos();
  const auto section = [&](int i, QByteArray& bytes) {
    qint64 offset = at;
    for (int j = 0; j < i; ++j) offset += qint64(lengths[j]);
    // A length beyond the file's size is refused before anything is read.
    if (lengths[i] > quint64(file.size()) || !file.seek(offset)) return false;
    bytes = file.read(qint64(lengths[i]));
    return bytes.size() == qsizetype(lengths[i]) && Checksum(bytes) == sums[i];
  };
  QByteArray bytes;
  if (!section(kEnds, bytes) || !ReadEnds(bytes, summary)) return std::nullopt;
  for (int l = 0; l < kSummaryLevels; ++l) {
    if (level != l && level != kSummaryLevels) continue;
    if (!section(kLevelSection[l], bytes) || !ReadBuckets(bytes, summary.buckets[l]))
      return std::nullopt;
  }
  return summary;
}

DaySummary SummariseDay(const QString& folder, const QDate& day) {
  RecordReader reader(folder);
  reader.SetDays(day, day);
  SummaryBuilder builder(day);
  for (const Row& row : reader.Poll().rows) builder.Take(row);
  return builder.Summary();
}

SummaryCache::SummaryCache(QString recordFolder, QString cacheFolder)
    : recordFolder_(std::move(recordFolder)), cacheFolder_(std::move(cacheFolder)) {}

// Returns the summaries in the map's date order. Each thread fills only the slots it takes, so no
// lock guards summaries. `failed` starts from the cache's earlier failure and is kept in it
// afterwards. Missing days are both summarised and counted as built even when `write` is false.
std::vector<DaySummary> SummaryCache::Get(const std::map<QDate, std::vector<DayFileStamp>>& days,
                                          int level, bool write) {
  std::vector<DaySummary> summaries(days.size());
  std::vector<std::pair<size_t, const std::pair<const QDate, std::vector<DayFileStamp>>*>> missing;
  size_t i = 0;
  for (const auto& day : days) {
    std::optional<DaySummary> summary;
    if (!cacheFolder_.isEmpty())
      summary = ReadSummary(SummaryPath(cacheFolder_, day.first), day.second, level);
    if (summary) {
      ++counts_.read;
      summaries[i] = std::move(*summary);
    } else {
      missing.push_back({i, &day});
    }
    ++i;
  }
  // Each missing day read and summarised on a core of its own; the
  // summaries written to the cache as they are made.
  std::atomic<size_t> next = 0;
  std::atomic<int> written = 0;
  std::atomic<bool> failed = cacheFailed_;
  const auto work = [&] {
    // The atomic counter hands each missing day to exactly one thread.
    for (size_t j; (j = next++) < missing.size();) {
      const auto& [at, day] = missing[j];
      summaries[at] = SummariseDay(recordFolder_, day->first);
      if (!write || cacheFolder_.isEmpty() || failed) continue;
      // Stamps taken again after summarising: a file that grew meanwhile keeps its summary out of
      // the cache, though the caller still gets it.
      if (StampDay(recordFolder_, day->first) != day->second) continue;  // changed meanwhile
      if (WriteSummary(SummaryPath(cacheFolder_, day->first), summaries[at], day->second))
        ++written;
      else
        failed = true;
    }
  };
  // The calling thread works as well; with no missing day no thread starts and work returns at
  // once.
  const int threads = std::min<int>(int(missing.size()), QThread::idealThreadCount());
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  counts_.built += int(missing.size());
  counts_.written += written;
  cacheFailed_ = failed;
  return summaries;
}

// Nothing for a day without files. A summary built from the record is returned even when it cannot
// be cached.
std::optional<DaySummary> SummaryCache::Get(const QDate& day, int level, bool write) {
  const std::vector<DayFileStamp> stamps = StampDay(recordFolder_, day);
  if (stamps.empty()) return std::nullopt;
  const QString path = cacheFolder_.isEmpty() ? QString() : SummaryPath(cacheFolder_, day);
  if (!path.isEmpty()) {
    if (auto summary = ReadSummary(path, stamps, level)) {
      ++counts_.read;
      return summary;
    }
  }
  DaySummary summary = SummariseDay(recordFolder_, day);
  ++counts_.built;
  // Written only when the files did not change while they were read.
  if (write && !path.isEmpty() && !cacheFailed_ && StampDay(recordFolder_, day) == stamps) {
    if (WriteSummary(path, summary, stamps))
      ++counts_.written;
    else
      cacheFailed_ = true;
  }
  return summary;
}

}  // namespace record
