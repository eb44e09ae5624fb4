#include "record/RecordReader.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace record {

namespace {

// No line of ours comes near this; bytes without a line end beyond it are
// not a row being written but something else.
constexpr qsizetype kLongestLine = 64 * 1024;

// New bytes worth parsing on more than one thread.
constexpr qint64 kParallelBytes = 1024 * 1024;

// A file is read in pieces of this size: what a poll holds of one file at
// a time besides its rows, however long its lines.
constexpr qint64 kChunk = 1024 * 1024;

// Beyond what any module reads or can be set to, by far: a cell past it
// was not written by a module.
constexpr double kWildestCelsius = 1000.0;

// How far a row may lie ahead of the newest row before it and the clock.
constexpr int64_t kAheadMs = 24 * 3600 * 1000LL;

bool Wild(const std::optional<double>& celsius) {
  return celsius && !(std::abs(*celsius) <= kWildestCelsius);
}

bool Wild(const Row& row) {
  return Wild(row.sensors[0].celsius) || Wild(row.sensors[1].celsius) || Wild(row.setPoint) ||
         Wild(row.lowLimit) || Wild(row.highLimit);
}

QString Count(qsizetype n, const char* one, const char* many) {
  return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(n);
}

QStringList StandardColumns() {
  return QString::fromLatin1(kHeader).split(u',');
}

bool AllNul(QByteArrayView bytes) {
  for (char c : bytes)
    if (c != '\0') return false;
  return true;
}

}  // namespace

RecordReader::RecordReader(QString folder)
    : folder_(std::move(folder)),
      now_([] { return int64_t(QDateTime::currentMSecsSinceEpoch()); }),
      newestRow_(std::numeric_limits<int64_t>::min()) {}

void RecordReader::SetClock(std::function<int64_t()> utcMsNow) {
  now_ = std::move(utcMsNow);
}

void RecordReader::SetDays(const QDate& first, const QDate& last) {
  if (first == first_ && last == last_) return;
  first_ = first;
  last_ = last;
  daysChanged_ = true;
}

RecordReader::Batch RecordReader::Poll() {
  Batch batch;
  if (daysChanged_) {
    daysChanged_ = false;
    batch.restart = !files_.empty();
    files_.clear();
    newestRow_ = std::numeric_limits<int64_t>::min();
  }
  const QDir dir(folder_);
  folderExists_ = dir.exists();
  others_.clear();

  struct Found {
    QString name;
    QDate day;
    int part;
    struct stat info;
  };
  std::vector<Found> found;
  const QStringList names = folderExists_ ? dir.entryList(QDir::Files, QDir::Name) : QStringList();
  for (const QString& name : names) {
    const auto parsed = ParseDayFileName(name);
    if (!parsed) {
      others_.append(name);
      continue;
    }
    if ((first_.isValid() && parsed->first < first_) || (last_.isValid() && parsed->first > last_))
      continue;
    Found f{name, parsed->first, parsed->second, {}};
    if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &f.info) != 0) continue;
    found.push_back(f);
  }

  // A file replaced, or cut shorter than what was read of it: what was read
  // no longer stands, so everything is read anew.
  std::set<QString> present;
  for (const Found& f : found) {
    present.insert(f.name);
    const auto it = files_.find(f.name);
    if (it == files_.end()) continue;
    const FileState& s = it->second;
    if (s.device != quint64(f.info.st_dev) || s.inode != quint64(f.info.st_ino) ||
        f.info.st_size < s.offset) {
      batch.restart = true;
      files_.clear();
      newestRow_ = std::numeric_limits<int64_t>::min();
      break;
    }
  }
  // A file removed (the writer's retention) takes its notes with it; its
  // rows stay with the caller.
  for (auto it = files_.begin(); it != files_.end();)
    it = present.count(it->first) ? std::next(it) : files_.erase(it);

  struct Job {
    const QString* name;
    FileState* state;
    std::vector<Row> rows;
  };
  std::vector<Job> jobs;
  qint64 newBytes = 0;
  for (const Found& f : found) {
    auto [it, added] = files_.try_emplace(f.name);
    FileState& s = it->second;
    if (added) {
      s.day = f.day;
      s.part = f.part;
      s.device = quint64(f.info.st_dev);
      s.inode = quint64(f.info.st_ino);
    }
    if (s.shape == Shape::Foreign) continue;
    if (f.info.st_size == s.offset + s.tailBytes) continue;  // nothing new
    jobs.push_back({&it->first, &s, {}});
    newBytes += f.info.st_size - s.offset;
  }
  // A week read at once (seven files of a few MB) is parsed on every core;
  // a poll that finds a row or two stays on this thread. Each file's state
  // is its own job's alone.
  const auto run = [this](Job& job) { ReadFile(*job.name, *job.state, job.rows); };
  if (jobs.size() > 1 && QThread::idealThreadCount() > 1 && newBytes > kParallelBytes) {
    QtConcurrent::blockingMap(jobs, run);
  } else {
    for (Job& job : jobs) run(job);
  }
  // Rows far ahead are left out before they reach the caller, counted on
  // their files.
  {
    // Only rows past the newest row read and the clock can be far ahead:
    // usually none.
    const int64_t from = std::max(newestRow_, now_());
    std::vector<int64_t> ahead;
    for (const Job& job : jobs)
      for (const Row& row : job.rows)
        if (row.utcMs > from) ahead.push_back(row.utcMs);
    const int64_t horizon = Horizon(from, std::move(ahead));
    for (Job& job : jobs) {
      const auto beyond = [horizon](const Row& row) { return row.utcMs > horizon; };
      const auto cut = std::remove_if(job.rows.begin(), job.rows.end(), beyond);
      job.state->futureRows += qsizetype(job.rows.end() - cut);
      job.rows.erase(cut, job.rows.end());
      for (const Row& row : job.rows) newestRow_ = std::max(newestRow_, row.utcMs);
    }
  }

  // Each job's rows freed as they move on, so that a week is held about
  // once, not twice.
  if (jobs.size() == 1) batch.rows = std::move(jobs.front().rows);
  if (jobs.size() > 1) {
    size_t total = 0;
    for (const Job& job : jobs) total += job.rows.size();
    batch.rows.reserve(total);
  }
  for (Job& job : jobs) {
    batch.rows.insert(batch.rows.end(), std::make_move_iterator(job.rows.begin()),
                      std::make_move_iterator(job.rows.end()));
    std::vector<Row>().swap(job.rows);
  }

  // Rows of one file come in time order; across files (a day and its
  // ".2.csv", or a clock set back) they are merged.
  const auto earlier = [](const Row& a, const Row& b) { return a.utcMs < b.utcMs; };
  if (!std::is_sorted(batch.rows.begin(), batch.rows.end(), earlier))
    std::stable_sort(batch.rows.begin(), batch.rows.end(), earlier);
  return batch;
}

int64_t RecordReader::Horizon(int64_t from, std::vector<int64_t> ahead) {
  // Rows up to a day past the newest row read or the clock are read; a row
  // within a day of one read is read too, and so on, so that a record runs
  // on across a clock set late while a lone row far ahead stays out.
  int64_t horizon = from > std::numeric_limits<int64_t>::max() - kAheadMs
                        ? std::numeric_limits<int64_t>::max()
                        : from + kAheadMs;
  std::sort(ahead.begin(), ahead.end());
  for (int64_t t : ahead) {
    if (t > horizon) break;
    horizon = std::max(horizon, t + kAheadMs);
  }
  return horizon;
}

void RecordReader::ReadFile(const QString& name, FileState& state, std::vector<Row>& out) {
  QFile file(QDir(folder_).filePath(name));
  if (!file.open(QIODevice::ReadOnly) || !file.seek(state.offset)) return;
  // Read in pieces up to the end seen now: a row written meanwhile is read
  // at the next poll, or here if it is whole already. Of a line, at most
  // the cap is held; a longer one is skipped as it passes.
  QByteArray chunk(kChunk, Qt::Uninitialized);
  QByteArray line;
  qint64 lineBytes = 0;  // the current line's length so far
  bool lineNul = true;   // only NUL bytes in it so far
  qint64 at = state.offset;
  const auto overLong = [&] {
    // Not a row on its way: skipped as a line of its own, or, as a first
    // line, the mark of another program's file.
    if (state.shape == Shape::Unknown) {
      state.shape = Shape::Foreign;
      return false;
    }
    ++state.badLines;
    state.inLongLine = true;
    return true;
  };
  for (;;) {
    const qint64 got = file.read(chunk.data(), kChunk);
    if (got <= 0) break;
    const QByteArrayView bytes(chunk.constData(), qsizetype(got));
    qsizetype from = 0;
    while (from < bytes.size()) {
      const qsizetype newline = bytes.indexOf('\n', from);
      const qsizetype end = newline < 0 ? bytes.size() : newline;
      if (!state.inLongLine) {
        const QByteArrayView piece = bytes.sliced(from, end - from);
        lineNul = lineNul && AllNul(piece);
        if (lineBytes + piece.size() <= kLongestLine) line.append(piece);
        lineBytes += piece.size();
        // NUL bytes may yet be a power cut's tail, which the writer cuts off.
        if (lineBytes > kLongestLine && !lineNul) {
          if (!overLong()) return;
          line.clear();
          lineBytes = 0;
          lineNul = true;
        }
      }
      if (state.inLongLine) state.offset = at + end;  // skipped as it passes
      if (newline < 0) break;
      if (state.inLongLine) {
        state.inLongLine = false;
      } else if (lineBytes > kLongestLine) {  // NUL bytes, more than a line
        if (!overLong()) return;
        state.inLongLine = false;
      } else if (!TakeLine(std::move(line), state, out)) {
        return;
      }
      line = QByteArray();
      lineBytes = 0;
      lineNul = true;
      state.offset = at + newline + 1;
      from = newline + 1;
    }
    at += got;
  }
  state.tailBytes = lineBytes;
  state.tailIsNul = lineBytes > 0 && lineNul;
}

bool RecordReader::TakeLine(QByteArray line, FileState& state, std::vector<Row>& out) {
  if (line.endsWith('\r')) line.chop(1);
  if (state.shape == Shape::Unknown) {
    if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);  // a byte-order mark
    if (const auto columns = ParseHeader(line)) {
      state.columns = *columns;
      state.shape = Shape::Ours;
      return true;
    }
    // A lost header: this version's columns, the twelve of the versions
    // before notes, or the ten of the versions before alarms.
    const QStringList standard = StandardColumns();
    const QStringList alarms = standard.mid(0, kAlarmColumnCount);
    const QStringList earlier = standard.mid(0, kBaseColumnCount);
    const QStringList* columns = ParseRow(line, standard)  ? &standard
                                 : ParseRow(line, alarms)  ? &alarms
                                 : ParseRow(line, earlier) ? &earlier
                                                           : nullptr;
    if (!columns) {
      state.shape = Shape::Foreign;
      return false;
    }
    state.columns = *columns;
    state.shape = Shape::Headerless;
  }
  if (line.isEmpty()) return true;
  std::optional<Row> row = ParseRow(line, state.columns);
  if (!row) {
    ++state.badLines;
    return true;
  }
  if (Wild(*row)) {
    ++state.wildRows;
    return true;
  }
  if (row->kind != Kind::Other) row->kindText = QString();
  out.push_back(std::move(*row));
  return true;
}

QList<ReadNote> RecordReader::Notes() const {
  QList<ReadNote> notes;
  if (!folderExists_) {
    notes.append({QString(), QStringLiteral("the folder does not exist"), 0});
    return notes;
  }
  if (files_.empty())
    notes.append({QString(),
                  first_.isValid() || last_.isValid() ? QStringLiteral("no day file for these days")
                                                      : QStringLiteral("no day file"),
                  0});
  for (const QString& name : others_)
    notes.append({name, QStringLiteral("not a day file's name: not read"), 0});
  for (const auto& [name, s] : files_) {
    if (s.shape == Shape::Foreign) {
      notes.append({name,
                    QStringLiteral("another program's file: its first line is not the "
                                   "record's header; not read"),
                    0});
      continue;
    }
    if (s.shape == Shape::Headerless)
      notes.append({name, QStringLiteral("no header line: read with the standard columns"), 0});
    if (const QStringList unknown = UnknownColumns(s.columns); !unknown.isEmpty())
      notes.append({name,
                    QStringLiteral("columns of a later version, not shown: %1")
                        .arg(unknown.join(QStringLiteral(", "))),
                    0});
    if (s.badLines > 0)
      notes.append({name,
                    Count(s.badLines, "1 line that is not a row: skipped",
                          "%1 lines that are not rows: skipped"),
                    s.badLines});
    if (s.wildRows > 0)
      notes.append({name,
                    Count(s.wildRows, "1 row with a temperature beyond ±1000 °C: skipped",
                          "%1 rows with a temperature beyond ±1000 °C: skipped"),
                    s.wildRows});
    if (s.futureRows > 0)
      notes.append({name,
                    Count(s.futureRows,
                          "1 row dated more than a day ahead of the rows before it and of "
                          "this computer's clock: skipped",
                          "%1 rows dated more than a day ahead of the rows before them and "
                          "of this computer's clock: skipped"),
                    s.futureRows});
    if (s.tailBytes > 0 && s.tailIsNul)
      notes.append({name, QStringLiteral("%1 NUL bytes at the end: not read").arg(s.tailBytes), 0});
    else if (s.tailBytes > 0)
      notes.append({name, QStringLiteral("a last line without its end: not read (yet)"), 1});
  }
  return notes;
}

QDate RecordReader::LatestDay(const QString& folder, const QDate& today) {
  std::vector<QDate> days;
  for (const QString& name : QDir(folder).entryList(QDir::Files))
    if (const auto parsed = ParseDayFileName(name)) days.push_back(parsed->first);
  std::sort(days.begin(), days.end());
  // A name is its writer's local date: a row up to a day ahead may be in a
  // file two days after this computer's UTC date.
  QDate latest;
  for (const QDate& day : days) {
    const QDate from = latest.isValid() && latest > today ? latest : today;
    if (day > from.addDays(2)) break;
    latest = day;
  }
  return latest;
}

qsizetype RecordReader::SkippedRows() const {
  qsizetype rows = 0;
  for (const ReadNote& note : Notes()) rows += note.rows;
  return rows;
}

}  // namespace record
