// The record's writer: one CSV file a day of every row the program hands
// it (record/RecordFormat.h gives the format). The program makes one
// writer, calls Start once, Append for each reading (and for its start and
// stop rows), and Stop before it ends.
//
// What the writer owns:
// - The one-writer lock (platform/FileLock.h): a second copy of Quorvin
//   takes no lock, writes nothing and says so once. Before a day file is
//   made or opened the writer checks that its lock still stands; a copy
//   that finds it taken by another from then on writes no more.
// - The day files, named by each row's local date: no timer, so that a
//   suspend, a clock step or a change of daylight-saving time cannot put a
//   row in the wrong file. A file that is not ours (a foreign header, a line
//   changed by hand, an earlier version's header without the alarm
//   columns), and anything at a day file's name that is not a plain file
//   of one name (a link, wherever it points or if nowhere; a FIFO; a
//   device), is never written to, cut or removed: the day goes on in
//   "YYYY-MM-DD.2.csv" (then .3, ...), and the writer says so once.
// - Durability: each row goes to the kernel with one write(2) as it comes,
//   so that a kill at any moment loses at most the row being written and
//   never leaves part of a line. At start, a partial last line or NUL bytes
//   (a power cut) at the end of the newest day's files are cut off, and the
//   writer says so. The data goes to disk (fdatasync) at most once a minute,
//   when a day's file ends, and at Stop, on a thread of the writer's own:
//   Append never waits for the disk.
// - Retention: day files older than the days kept are removed an hour
//   after Start and at the first row of each new day, counted back from
//   today or from the newest row written, whichever is older. Only a wall
//   clock that has kept steady against the monotonic clock for an hour is
//   trusted with it: a wall clock that moves more than kClockJumpMs
//   against it between two rows (set by hand, a time server's step, a
//   suspend) holds every removal back for kSteadyBeforeRemovalMs, so that
//   a clock set a hundred days ahead for a moment removes nothing. Each
//   removal is said (a note naming the files, and a row of kind "record",
//   event "days_removed").
// - Summaries (record/Summary.h): when rows move on to a new day's file,
//   the day left behind is summarised into the cache on a thread of the
//   writer's own, so that a viewer finds it ready; a cache that cannot be
//   written is left alone, and the record goes on as before.
// - Failures: a folder or file that cannot be written (read-only, a full
//   disk, a failed flush) is reported once through WriterHooks::failure;
//   the rows are then dropped, and the writer tries again every
//   kRetryIntervalMs (and when a new day's file begins) until a row is
//   written, which is said. Failure() tells the status files. Nothing here
//   throws or blocks on a failure.
//
// Messages ("notes") are single lines without a program name or line end;
// by default they go to standard error as "quorvin: <note>".
//
// Threads: every member function must be called from one thread (the
// program's window thread); the hooks run on that thread, inside the call
// that found what they report, except WriterHooks::sync, which runs on the
// flush thread.
#ifndef QUORVIN_RECORD_RECORDWRITER_H
#define QUORVIN_RECORD_RECORDWRITER_H

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/FileLock.h"
#include "record/DayFile.h"
#include "record/Flusher.h"
#include "record/Folders.h"
#include "record/RecordFormat.h"
#include "record/WallClock.h"

namespace record {

// Days kept by default: about 3.3 MB a day with two sensors at a row every
// 2 s, so some 300 MB for a quarter of a year.
inline constexpr int kDefaultDaysKept = 90;
// At most one flush to disk in this many milliseconds of steady time.
inline constexpr int64_t kFlushIntervalMs = 60000;
// A record that cannot be written is tried again after this long.
inline constexpr int64_t kRetryIntervalMs = 60000;
// The wall clock moving more than this against the monotonic clock between
// two rows is a jump: more than any drift or slewing by a time server.
inline constexpr int64_t kClockJumpMs = 5 * 60000;
// How long the wall clock must keep steady before old days are removed.
inline constexpr int64_t kSteadyBeforeRemovalMs = 3600000;

// The row that says old days were removed: kind and event.
inline constexpr QLatin1StringView kKindRecord("record");
inline constexpr QLatin1StringView kEventDaysRemoved("days_removed");

struct WriterSettings {
  QString folder;                   // the day files' folder; made (folderMode) when missing
  QString lockPath;                 // the one-writer lock file (record/Paths.h)
  int daysKept = kDefaultDaysKept;  // 0: keep every day
  bool enabled = true;              // false: hold the lock, but write and remove nothing
  mode_t folderMode = 0700;         // 0750 where a group reads the record
};

struct WriterHooks {
  // The record cannot be written: the text says what and why, in a sentence
  // for an error box. Called once until the record is written again; it
  // must not call the writer. Empty: the text goes to `note`.
  std::function<void(const QString& message)> failure;
  // A line for standard error. Empty: "quorvin: <note>" to stderr.
  std::function<void(const QString& note)> note;
  // Puts a file's data on disk (empty: fdatasync); runs on the flush thread.
  Flusher::SyncFunction sync;
};

class RecordWriter {
 public:
  // Nothing happens before Start. `clock` must outlive the writer.
  RecordWriter(WriterSettings settings, WallClock& clock, WriterHooks hooks = {});
  // Stop().
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Takes the lock; when recording, makes the folder, cuts what a kill or
  // power cut left at the end of the newest day's files and opens today's
  // file (old days go later, on a steady clock). Reports through the hooks; returns nothing.
  // Blocks for reading the day's file once (under 0.1 s for a full day).
  // Only the first call does anything.
  void Start();

  // Stamps `row` with the clock's time and its UTC offset (whatever the row
  // held) and appends it to the file of its local date. Does nothing before
  // Start, after Stop, when the record is off or another copy holds the
  // lock. A row that this record's readers would refuse (record/
  // RecordFormat.h: a number where the state says none, a word that is not
  // one) is not written, and said once. Costs one write(2) and two stat(2),
  // some 6 us of CPU in all; never waits for the disk.
  void Append(Row row);
  // As Append, with `row` stamped at `utcMs` (milliseconds since the epoch
  // on the clock's wall time) and that instant's UTC offset: for a row of
  // an event that carries its own time. It goes to the file of its own
  // local date, as a row after a clock set back does; readers order rows
  // by their time.
  void AppendAt(Row row, int64_t utcMs);

  // Puts `settings`' days kept and on/off in force from now on (a
  // service's SIGHUP): off closes the day's file after putting it on disk,
  // on begins the record as Start does. The folder and the lock stay those
  // of Start; returns a sentence saying so when `settings` names others,
  // else "". Call between Start and Stop (before Start it only replaces
  // the settings).
  QString Apply(const WriterSettings& settings);

  // Puts the day's file on disk, waiting at most Flusher::kFinishWaitMs,
  // waits for a day's summary being written (well under a second), and
  // gives up the lock. Append the stop row first. Further calls, and
  // Appends after it, do nothing.
  void Stop();

  // Blocks until the flushes queued so far are done, or `timeoutMs` has
  // passed; true when done. For tests and measurements: the program never
  // needs to wait for the disk.
  bool WaitForFlushes(int timeoutMs) { return !flusher_ || flusher_->Wait(timeoutMs); }

  // Hears every row as it is stamped and found to follow the format, before
  // it goes to the day's file: also while the record is off or cannot be
  // written (a copy that another holds the lock against hears none). Called
  // inside Append; it must not call the writer. Empty: none.
  void SetRowListener(std::function<void(const Row& row)> listener) {
    rowListener_ = std::move(listener);
  }

  // Where a finished day's summary goes (record/Summary.h): by default
  // record::SummaryFolder of the record's folder, under $XDG_CACHE_HOME;
  // empty: no summaries. Call it before Start.
  void SetSummaryFolder(QString folder) { summaryFolder_ = std::move(folder); }

  // Whether this copy holds the one-writer lock (also with the record off).
  bool HoldsLock() const { return lock_.Held(); }
  // The file rows go to now; empty when none.
  QString CurrentFile() const { return file_.IsOpen() ? file_.path() : QString(); }
  // Rows dropped since Start because the record could not be written.
  int64_t RowsLost() const { return rowsLost_; }
  // While the record cannot be written: what and why, as reported through
  // WriterHooks::failure. Empty while it is written, when it is off, and
  // in a copy that does not hold the lock.
  QString Failure() const { return failing_ ? failure_ : QString(); }

 private:
  // Opens the record when it is on and this copy may write it; `locked`:
  // this copy holds the lock.
  void BeginRecording(bool locked);
  void BeginDay(const QDate& day);
  void OpenOrRetry();
  bool OpenDay(const QDate& day);
  bool CheckLock();
  void RepairNewestDays(const QDate& today);
  void WatchClock();
  void RemoveOldDays();
  void CloseFile();
  void Fail(const QString& message);
  void Note(const QString& text);
  bool TakeLock();
  void CheckFlushes();
  void Summarise(const QDate& day);

  WriterSettings settings_;
  WallClock& clock_;
  WriterHooks hooks_;
  platform::FileLock lock_;
  std::unique_ptr<Flusher> flusher_;
  AppendFile file_;
  QStringList columns_;
  QDate day_;
  enum class Phase { Idle, Running, Stopped } phase_ = Phase::Idle;
  bool failing_ = false;
  bool failureReported_ = false;
  QString failure_;
  int64_t lastTryMs_ = 0;  // steady time of the last open or retry
  // Retention: due at start and at each new day; the wall and steady
  // times of the last row, and since when the wall clock has kept steady.
  bool retentionDue_ = false;
  int64_t lastWallMs_ = 0;
  int64_t lastSteadyMs_ = 0;
  int64_t steadySinceMs_ = 0;
  int64_t jumpNotedMs_ = 0;
  bool jumpNoted_ = false;
  QDate newestRowDay_;  // the local date of the newest row written
  Row lastSettings_;    // the set point and limits of the last row
  bool badRowNoted_ = false;
  int64_t rowsLost_ = 0;
  int64_t rowsLostInFailure_ = 0;
  int64_t lastFlushMs_ = 0;
  QSet<QString> notedFiles_;
  std::optional<QString> summaryFolder_;
  std::function<void(const Row&)> rowListener_;
  std::thread summarising_;  // the last day's summary, joined before the next
};

}  // namespace record

#endif
