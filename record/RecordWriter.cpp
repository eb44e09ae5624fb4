#include "record/RecordWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "record/Retention.h"
#include "record/Summary.h"

namespace record {

namespace {

// Parts a day may have before the writer gives up on finding one of ours.
constexpr int kMaxParts = 100;

}  // namespace

RecordWriter::RecordWriter(WriterSettings settings, WallClock& clock, WriterHooks hooks)
    : settings_(std::move(settings)),
      clock_(clock),
      hooks_(std::move(hooks)),
      lock_(settings_.lockPath, platform::FileLock::Kind::Owner),
      columns_(*ParseHeader(QByteArray(kHeader))) {}

RecordWriter::~RecordWriter() {
  Stop();
}

void RecordWriter::Note(const QString& text) {
  if (hooks_.note) return hooks_.note(text);
  std::fprintf(stderr, "quorvin: %s\n", text.toLocal8Bit().constData());
}

void RecordWriter::Fail(const QString& message) {
  failing_ = true;
  // The next try a whole interval after the failure, not at the next row.
  lastTryMs_ = clock_.SteadyMs();
  CloseFile();
  if (failureReported_) return;
  failureReported_ = true;
  failure_ = message;
  if (hooks_.failure)
    hooks_.failure(message);
  else
    Note(message);
}

bool RecordWriter::TakeLock() {
  QString folderError;
  if (!MakeFolder(QFileInfo(lock_.path()).absolutePath(), &folderError)) {
    if (settings_.enabled)
      Fail(QStringLiteral("The record cannot be written: %1.").arg(folderError));
    return false;
  }
  switch (lock_.Take()) {
    case platform::FileLock::State::Held:
      return true;
    case platform::FileLock::State::Taken:
      if (!notedFiles_.contains(lock_.path())) {
        notedFiles_.insert(lock_.path());
        Note(QStringLiteral("another copy of Quorvin holds %1: this copy writes no record")
                 .arg(lock_.path()));
      }
      return false;
    default:
      // Without the lock no copy may write; with the record off nobody
      // needs to hear of it.
      if (settings_.enabled)
        Fail(QStringLiteral("The record cannot be written: %1.").arg(lock_.Error()));
      return false;
  }
}

bool RecordWriter::CheckLock() {
  // A lock's folder renamed away is made anew, and the lock taken there.
  if (!QFileInfo(lock_.path()).absoluteDir().exists()) {
    QString folderError;
    MakeFolder(QFileInfo(lock_.path()).absolutePath(), &folderError);
  }
  switch (lock_.Verify()) {
    case platform::FileLock::State::Held:
      return true;
    case platform::FileLock::State::Taken:
      // The folder was replaced and another copy locked the new one.
      CloseFile();
      Note(QStringLiteral("another copy of Quorvin took the lock %1: this copy writes no more "
                          "record")
               .arg(lock_.path()));
      notedFiles_.insert(lock_.path());
      return false;
    default:
      Fail(QStringLiteral("The record cannot be written: %1.").arg(lock_.Error()));
      return false;
  }
}

void RecordWriter::Start() {
  if (phase_ != Phase::Idle) return;
  phase_ = Phase::Running;
  const bool locked = TakeLock();
  BeginRecording(locked);
}

void RecordWriter::BeginRecording(bool locked) {
  if (!settings_.enabled || lock_.state() == platform::FileLock::State::Taken) return;
  const int64_t steady = clock_.SteadyMs();
  lastFlushMs_ = lastTryMs_ = lastSteadyMs_ = steadySinceMs_ = steady;
  // A record turned off and on again keeps its flusher, and what it holds.
  if (!flusher_) flusher_ = std::make_unique<Flusher>(hooks_.sync);
  const int64_t now = clock_.NowUtcMs();
  lastWallMs_ = now;
  const QDate today = LocalDate(now, clock_.OffsetSeconds(now));
  // On a failure, the day is noted all the same: the writer tries again.
  day_ = today;
  retentionDue_ = true;
  if (!locked) return;
  QString error;
  if (!MakeFolder(settings_.folder, &error, settings_.folderMode))
    return Fail(QStringLiteral("The record cannot be written: %1.").arg(error));
  RepairNewestDays(today);
  OpenOrRetry();
}

void RecordWriter::RepairNewestDays(const QDate& today) {
  // Today's file is checked as it is opened; a kill or a power cut before
  // midnight leaves its trace in the last day before it. QDir::System:
  // FIFOs, devices and links that point nowhere are seen too, and said.
  const QDir dir(settings_.folder);
  const QStringList names =
      dir.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::System, QDir::Name);
  QDate newest;
  for (const QString& name : names) {
    const auto day = ParseDayFileName(name);
    if (day && day->first < today && (!newest.isValid() || day->first > newest))
      newest = day->first;
  }
  if (!newest.isValid()) return;
  for (const QString& name : names) {
    const auto day = ParseDayFileName(name);
    if (!day || day->first != newest) continue;
    const QString path = dir.filePath(name);
    const DayFileCheck check = CheckDayFile(path);
    if (check.notAFile && !notedFiles_.contains(path)) {
      notedFiles_.insert(path);
      Note(QStringLiteral("%1 is not a file of this record (%2); it is left as it is")
               .arg(path, check.reason));
    }
    const bool partOfRecord = check.verdict == DayFileCheck::Verdict::Ours ||
                              check.verdict == DayFileCheck::Verdict::Earlier;
    if (!partOfRecord || check.cutBytes == 0) continue;
    if (CutDayFile(path, check) == CutResult::Cut)
      Note(QStringLiteral("cut %1 bytes of an unfinished last row off the end of %2")
               .arg(check.cutBytes)
               .arg(path));
  }
}

namespace {

// How far a clock moved, for a note: "3 minutes", "100 days", to the
// nearest unit (the steady clock's few milliseconds between two rows must
// not turn a hundred days into 99).
QString Span(int64_t ms) {
  const int64_t minutes = (std::llabs(ms) + 30000) / 60000;
  if (minutes >= 2 * 24 * 60) return QStringLiteral("%1 days").arg((minutes + 12 * 60) / (24 * 60));
  if (minutes >= 2 * 60) return QStringLiteral("%1 hours").arg((minutes + 30) / 60);
  return QStringLiteral("%1 minutes").arg(minutes);
}

}  // namespace

void RecordWriter::WatchClock() {
  const int64_t wall = clock_.NowUtcMs();
  const int64_t steady = clock_.SteadyMs();
  const int64_t moved = (wall - lastWallMs_) - (steady - lastSteadyMs_);
  lastWallMs_ = wall;
  lastSteadyMs_ = steady;
  if (std::llabs(moved) <= kClockJumpMs) return;
  steadySinceMs_ = steady;
  // Once for a clock that keeps jumping, until it has kept steady.
  if (jumpNoted_ && steady - jumpNotedMs_ < kSteadyBeforeRemovalMs) return;
  jumpNoted_ = true;
  jumpNotedMs_ = steady;
  Note(QStringLiteral("the clock moved %1 %2 against the steady clock (set, or the PC "
                      "suspended): no old day of the record is removed until it has kept "
                      "steady for an hour")
           .arg(Span(moved), moved > 0 ? QStringLiteral("ahead") : QStringLiteral("back")));
}

void RecordWriter::RemoveOldDays() {
  retentionDue_ = false;
  const int64_t now = clock_.NowUtcMs();
  QDate from = LocalDate(now, clock_.OffsetSeconds(now));
  if (newestRowDay_.isValid() && newestRowDay_ < from) from = newestRowDay_;
  const Removal removal = RemoveOldDayFiles(settings_.folder, from, settings_.daysKept);
  for (const QString& failed : removal.failed)
    Note(QStringLiteral("cannot remove an old day of the record, %1").arg(failed));
  if (removal.removed.isEmpty()) return;
  Note(QStringLiteral("removed %1 day files of the record from before %2 (%3 days kept): %4")
           .arg(removal.removed.size())
           .arg(from.addDays(-settings_.daysKept).toString(Qt::ISODate))
           .arg(settings_.daysKept)
           .arg(removal.removed.join(QStringLiteral(", "))));
  Row row = lastSettings_;
  row.kind = Kind::Other;
  row.kindText = kKindRecord;
  row.event = kEventDaysRemoved;
  AppendAt(row, now);
}

void RecordWriter::CloseFile() {
  if (!file_.IsOpen()) return;
  const QString path = file_.path();
  if (flusher_)
    flusher_->Flush(file_.Release(), path, true);
  else
    file_.Close();
  lastFlushMs_ = clock_.SteadyMs();
}

void RecordWriter::BeginDay(const QDate& day) {
  const bool newDay = day_.isValid();
  const bool wrote = file_.IsOpen();
  CloseFile();
  if (newDay && wrote) Summarise(day_);
  day_ = day;
  if (newDay) retentionDue_ = true;
  OpenOrRetry();
}

void RecordWriter::OpenOrRetry() {
  lastTryMs_ = clock_.SteadyMs();
  if (failing_) {
    // Try again from the lock on.
    QString error;
    if (!lock_.Held() && !TakeLock()) return;
    if (!MakeFolder(settings_.folder, &error, settings_.folderMode)) return;
  }
  if (!CheckLock() || !OpenDay(day_)) return;
  if (failing_) {
    failing_ = false;
    failureReported_ = false;
    Note(QStringLiteral("the record goes on in %1; %2 rows could not be written before")
             .arg(file_.path())
             .arg(rowsLostInFailure_));
    rowsLostInFailure_ = 0;
  }
}

bool RecordWriter::OpenDay(const QDate& day) {
  const QDir dir(settings_.folder);
  int tries = 0;
  for (int part = 1; part <= kMaxParts; ++part) {
    const QString path = dir.filePath(DayFileName(day, part));
    const DayFileCheck check = CheckDayFile(path);
    // Something else came to the name between the check and the open or
    // the cut: look at it again, a few times.
    const auto again = [&] {
      if (++tries >= 3) return false;
      --part;
      return true;
    };
    if (check.verdict == DayFileCheck::Verdict::Missing) {
      if (file_.Open(path, true)) {
        if (flusher_) flusher_->FlushFolder(settings_.folder);
        return true;
      }
      const int error = errno;
      if (error == EEXIST && again()) continue;
      Fail(QStringLiteral("The record cannot be written: cannot make %1: %2.")
               .arg(path, ErrnoText(error)));
      return false;
    }
    const bool partOfRecord = check.verdict == DayFileCheck::Verdict::Ours ||
                              check.verdict == DayFileCheck::Verdict::Earlier;
    if (partOfRecord && check.cutBytes > 0) {
      // An earlier version's file is cut too, so that its readers find it
      // ending with a whole row, though nothing more is appended to it.
      const CutResult cut = CutDayFile(path, check);
      if (cut == CutResult::Changed && again()) continue;
      if (cut == CutResult::Failed) {
        const int error = errno;
        Fail(QStringLiteral("The record cannot be written: cannot repair %1: %2.")
                 .arg(path, ErrnoText(error)));
        return false;
      }
      if (cut == CutResult::Cut)
        Note(QStringLiteral("cut %1 bytes of an unfinished last row off the end of %2")
                 .arg(check.cutBytes)
                 .arg(path));
    }
    if (check.verdict == DayFileCheck::Verdict::Ours) {
      if (file_.Open(path, false)) {
        // The file judged, as it was left: anything else is looked at again.
        if (file_.Is(check) && file_.size() == check.keepBytes) return true;
        file_.Close();
        if (again()) continue;
      } else {
        const int error = errno;
        if ((error == ELOOP || error == ENOENT) && again()) continue;
        if (error != ELOOP) {
          Fail(QStringLiteral("The record cannot be written: cannot open %1: %2.")
                   .arg(path, ErrnoText(error)));
          return false;
        }
      }
    }
    if (!notedFiles_.contains(path)) {
      notedFiles_.insert(path);
      if (check.verdict == DayFileCheck::Verdict::Earlier)
        Note(QStringLiteral("%1 has the columns of an earlier version of Quorvin; it is left as "
                            "it is, and the day goes on in %2")
                 .arg(path, DayFileName(day, part + 1)));
      else
        Note(QStringLiteral("%1 is not a file of this record (%2); it is left as it is, "
                            "and the day goes on in %3")
                 .arg(path,
                      check.verdict == DayFileCheck::Verdict::Ours
                          ? QStringLiteral("it changed while it was opened")
                          : check.reason,
                      DayFileName(day, part + 1)));
    }
  }
  Fail(QStringLiteral("The record cannot be written: none of the files for %1 in %2 is "
                      "this record's.")
           .arg(day.toString(Qt::ISODate), settings_.folder));
  return false;
}

void RecordWriter::CheckFlushes() {
  if (!flusher_) return;
  if (const auto failure = flusher_->TakeFailure())
    Fail(QStringLiteral("The record could not be put on disk: %1: %2.")
             .arg(failure->file, ErrnoText(failure->error)));
}

void RecordWriter::Append(Row row) {
  AppendAt(std::move(row), clock_.NowUtcMs());
}

void RecordWriter::AppendAt(Row row, int64_t utcMs) {
  if (phase_ != Phase::Running || lock_.state() == platform::FileLock::State::Taken) return;
  if (!settings_.enabled && !rowListener_) return;
  row.utcMs = utcMs;
  row.offsetSeconds = clock_.OffsetSeconds(row.utcMs);
  const QByteArray line = FormatRow(row);
  if (!ParseRow(line.chopped(1), columns_)) {
    if (!badRowNoted_)
      Note(QStringLiteral("a row that does not follow the record's format was not written: %1")
               .arg(QString::fromUtf8(line.chopped(1))));
    badRowNoted_ = true;
    return;
  }
  if (rowListener_) rowListener_(row);
  if (!settings_.enabled) return;
  WatchClock();
  CheckFlushes();
  const QDate day = LocalDate(row.utcMs, row.offsetSeconds);
  if (day != day_)
    BeginDay(day);
  else if (failing_ && clock_.SteadyMs() - lastTryMs_ >= kRetryIntervalMs)
    OpenOrRetry();
  // Someone else wrote to the file, renamed it, removed it or put a link
  // in its place: look again before writing, so that a file changed by
  // hand is left alone.
  if (!failing_ && lock_.Held() && !file_.Unchanged()) {
    file_.Close();
    OpenOrRetry();
  }
  if (lock_.state() == platform::FileLock::State::Taken) return;
  if (failing_) {
    ++rowsLost_;
    ++rowsLostInFailure_;
    return;
  }
  const bool fresh = file_.size() == 0;
  if (!file_.Append(fresh ? QByteArray(kHeader) + '\n' + line : line)) {
    const int error = errno;
    ++rowsLost_;
    ++rowsLostInFailure_;
    return Fail(QStringLiteral("The record cannot be written to %1: %2.")
                    .arg(file_.path(), ErrnoText(error)));
  }
  if (!newestRowDay_.isValid() || day > newestRowDay_) newestRowDay_ = day;
  lastSettings_.setPoint = row.setPoint;
  lastSettings_.lowLimit = row.lowLimit;
  lastSettings_.highLimit = row.highLimit;
  const int64_t steady = clock_.SteadyMs();
  if (steady - lastFlushMs_ >= kFlushIntervalMs) {
    // The flush thread gets a descriptor of its own, which it closes: the
    // file may be closed here meanwhile.
    const int fd = fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) flusher_->Flush(fd, file_.path(), true);
    lastFlushMs_ = steady;
  }
  if (retentionDue_ && settings_.daysKept > 0 && steady - steadySinceMs_ >= kSteadyBeforeRemovalMs)
    RemoveOldDays();
}

void RecordWriter::Summarise(const QDate& day) {
  const QString cache = summaryFolder_.value_or(SummaryFolder(settings_.folder));
  if (cache.isEmpty()) return;
  if (summarising_.joinable()) summarising_.join();
  // The rows are read back from the file (a few MB, in the page cache):
  // the writer keeps none of them.
  summarising_ = std::thread(
      [folder = settings_.folder, cache, day] { SummaryCache(folder, cache).Get(day, -1, true); });
}

QString RecordWriter::Apply(const WriterSettings& settings) {
  QString unchanged;
  if (settings.folder != settings_.folder || settings.lockPath != settings_.lockPath)
    unchanged = QStringLiteral("the record's folder is kept until the next start");
  settings_.daysKept = settings.daysKept;
  // The next removal looks again, with the new number of days.
  retentionDue_ = true;
  if (settings.enabled == settings_.enabled) return unchanged;
  settings_.enabled = settings.enabled;
  if (phase_ != Phase::Running) return unchanged;
  if (!settings_.enabled) {
    // The day's rows so far go to disk; nothing more is written.
    CloseFile();
    failing_ = failureReported_ = false;
    return unchanged;
  }
  // The lock was taken at Start, with the record on or off.
  BeginRecording(lock_.state() == platform::FileLock::State::Held);
  return unchanged;
}

void RecordWriter::Stop() {
  if (phase_ == Phase::Stopped) return;
  const bool running = phase_ == Phase::Running;
  phase_ = Phase::Stopped;
  if (running && flusher_) {
    CloseFile();
    if (!flusher_->Finish(Flusher::kFinishWaitMs))
      Note(QStringLiteral("the disk did not confirm the record's last rows in time"));
    if (const auto failure = flusher_->TakeFailure())
      Note(QStringLiteral("the record's last rows may not be on disk: %1: %2")
               .arg(failure->file, ErrnoText(failure->error)));
  }
  if (summarising_.joinable()) summarising_.join();
  lock_.Release();
}

}  // namespace record
