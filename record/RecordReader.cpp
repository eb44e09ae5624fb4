#include "record/RecordReader.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace record {

namespace {

// No line of ours comes near this; bytes without a line end beyond it are
// not a row being written but something else.
constexpr qsizetype kLongestLine = 64 * 1024;

// New bytes worth parsing on more than one thread.
constexpr qint64 kParallelBytes = 1024 * 1024;

QStringList StandardColumns() {
  return QString::fromLatin1(kHeader).split(u',');
}

bool AllNul(const QByteArray& bytes, qsizetype from) {
  for (qsizetype i = from; i < bytes.size(); ++i)
    if (bytes[i] != '\0') return false;
  return true;
}

}  // namespace

RecordReader::RecordReader(QString folder) : folder_(std::move(folder)) {}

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
  const int threads = std::min<int>(int(jobs.size()), QThread::idealThreadCount());
  if (threads > 1 && newBytes > kParallelBytes) {
    std::atomic<size_t> next = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (size_t i; (i = next++) < jobs.size();) run(jobs[i]);
      });
    for (std::thread& t : pool) t.join();
  } else {
    for (Job& job : jobs) run(job);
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

void RecordReader::ReadFile(const QString& name, FileState& state, std::vector<Row>& out) {
  QFile file(QDir(folder_).filePath(name));
  if (!file.open(QIODevice::ReadOnly) || !file.seek(state.offset)) return;
  // Up to the size seen now: a row written meanwhile is read at the next
  // poll, or here if it is whole already.
  const QByteArray bytes = file.readAll();
  TakeLines(bytes, state, out);
}

void RecordReader::TakeLines(const QByteArray& bytes, FileState& state, std::vector<Row>& out) {
  const QStringList standard = StandardColumns();
  qsizetype pos = 0;
  for (;;) {
    const qsizetype end = bytes.indexOf('\n', pos);
    if (end < 0) break;
    QByteArray line = bytes.mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith('\r')) line.chop(1);

    if (state.shape == Shape::Unknown) {
      if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);  // a byte-order mark
      if (const auto columns = ParseHeader(line)) {
        state.columns = *columns;
        state.shape = Shape::Ours;
        continue;
      }
      // A lost header: this version's columns, or the ten of the versions
      // before alarms.
      const QStringList earlier = standard.mid(0, kBaseColumnCount);
      const QStringList* columns = ParseRow(line, standard)  ? &standard
                                   : ParseRow(line, earlier) ? &earlier
                                                             : nullptr;
      if (!columns) {
        state.shape = Shape::Foreign;
        state.offset += pos;
        state.tailBytes = bytes.size() - pos;
        return;
      }
      state.columns = *columns;
      state.shape = Shape::Headerless;
    }
    if (line.isEmpty()) continue;
    std::optional<Row> row = ParseRow(line, state.columns);
    if (!row) {
      ++state.badLines;
      continue;
    }
    if (row->kind != Kind::Other) row->kindText = QString();
    out.push_back(std::move(*row));
  }

  state.tailIsNul = pos < bytes.size() && AllNul(bytes, pos);
  if (!state.tailIsNul && bytes.size() - pos > kLongestLine) {
    // Not a row on its way: skipped as a line of its own, or, as a first
    // line, the mark of another program's file.
    if (state.shape == Shape::Unknown)
      state.shape = Shape::Foreign;
    else
      ++state.badLines;
    pos = bytes.size();
  }
  state.offset += pos;
  state.tailBytes = bytes.size() - pos;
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
                    s.badLines == 1
                        ? QStringLiteral("1 line that is not a row: skipped")
                        : QStringLiteral("%1 lines that are not rows: skipped").arg(s.badLines),
                    s.badLines});
    if (s.tailBytes > 0 && s.tailIsNul)
      notes.append({name, QStringLiteral("%1 NUL bytes at the end: not read").arg(s.tailBytes), 0});
    else if (s.tailBytes > 0)
      notes.append({name, QStringLiteral("a last line without its end: not read (yet)"), 1});
  }
  return notes;
}

QDate RecordReader::LatestDay(const QString& folder) {
  QDate latest;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    const auto parsed = ParseDayFileName(name);
    if (parsed && (!latest.isValid() || parsed->first > latest)) latest = parsed->first;
  }
  return latest;
}

qsizetype RecordReader::SkippedRows() const {
  qsizetype rows = 0;
  for (const ReadNote& note : Notes()) rows += note.rows;
  return rows;
}

}  // namespace record
