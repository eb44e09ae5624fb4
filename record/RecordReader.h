// Reading a record folder back: its day files, in time order, with what was
// not read and why. Readers poll: each Poll() reads only what was added
// since the last one (day files grow a row at a time, and a new day's file
// appears at midnight), so that a viewer can follow a running Quorvin on a
// local disk or on a network share where change notification does not
// work. Qt Core and the C library only; one thread.
//
// A reader never writes to the folder and keeps no file open between polls.
//
// What a day file may hold besides rows, and what the reader does:
//   - a last line without its line end (a row being written, or a power
//     cut): not read until its line end arrives;
//   - NUL bytes at the end (a power cut on some file systems): not read;
//   - lines that are not rows (changed by hand, cut): skipped and counted;
//   - a line longer than any row (more than the reader's cap): skipped and
//     counted once, whether its end is there yet or comes later, without
//     holding more of it than the cap;
//   - rows with a temperature no module reads (beyond ±1000 °C: a cell
//     changed by hand, 1e308): skipped and counted, so that one cell cannot
//     flatten every other reading on a scale of its own;
//   - rows dated more than a day ahead of both the newest row before them
//     and this computer's clock (a row dated 9999-12-31, rows a clock step
//     left behind): skipped and counted, so that "the newest rows" stay
//     the live ones. A record that runs on without a day's gap is read
//     whole, even where it runs ahead of a clock set late;
//   - a first line that is not the record's header: when it reads as a row
//     under the standard columns (this version's, or the ten of the
//     versions before alarms), the header was lost and the file is read
//     with those; otherwise the file belongs to another program and is
//     skipped whole;
//   - the header of a version before alarms (ten columns): read, the alarm
//     cells empty;
//   - columns of a later version after ours: read, the extra ones ignored.
// Files whose names are not day files' names are skipped and named.
#ifndef QUORVIN_RECORD_RECORDREADER_H
#define QUORVIN_RECORD_RECORDREADER_H

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "record/RecordFormat.h"

namespace record {

// One thing the reader did not read, or read in a way worth saying.
struct ReadNote {
  QString file;        // the file's name within the folder; empty: the folder
  QString what;        // one line for people, without the file's name
  qsizetype rows = 0;  // lines of the file that were not read for this reason
};

class RecordReader {
 public:
  // Reads day files in `folder`; nothing is read before the first Poll().
  explicit RecordReader(QString folder);

  // Only day files named for days from `first` to `last`, both included;
  // an invalid date leaves that end open. A file's name is the writer's
  // local date, so callers that want an instant range widen it by a day on
  // each side. Takes effect at the next Poll(), which then reads anew.
  void SetDays(const QDate& first, const QDate& last);

  // The clock that rows far ahead are held against: UTC milliseconds since
  // the epoch (by default the system's). Set it before the first Poll().
  void SetClock(std::function<int64_t()> utcMsNow);

  struct Batch {
    // The rows read before this poll no longer stand (a file was replaced or
    // cut shorter, or the days changed): `rows` is the whole record anew.
    bool restart = false;
    // The rows added since the last poll, in time order (equal times in
    // file order). Kinds this version knows carry no kindText.
    std::vector<Row> rows;
  };

  // Reads what was added since the last poll. The first poll reads
  // everything. Never fails: what it cannot read shows in Notes().
  Batch Poll();

  // What stands unread now, file by file, after the last poll; a folder
  // that does not exist or holds no day file is a note of its own.
  QList<ReadNote> Notes() const;
  // The lines of day files not read, summed over Notes().
  qsizetype SkippedRows() const;

  const QString& Folder() const { return folder_; }

  // The newest day that has a day file in `folder`, leaving out days more
  // than a day after both the day file before them and `today` (as rows
  // far ahead are left out); invalid when none is left.
  static QDate LatestDay(const QString& folder, const QDate& today);

 private:
  enum class Shape { Unknown, Ours, Headerless, Foreign };
  struct FileState {
    QDate day;
    int part = 1;
    qint64 offset = 0;  // bytes consumed: up to the end of the last whole line
    quint64 device = 0, inode = 0;
    Shape shape = Shape::Unknown;
    QStringList columns;
    qsizetype badLines = 0;
    qsizetype wildRows = 0;    // a temperature beyond any module's
    qsizetype futureRows = 0;  // dated far ahead
    qint64 tailBytes = 0;      // bytes after the last line end
    bool tailIsNul = false;
    bool inLongLine = false;  // the bytes read end inside a line over the cap
  };

  void ReadFile(const QString& name, FileState& state, std::vector<Row>& out);
  // One whole line, without its line end. False when it shows the file is
  // another program's: nothing more of it is read.
  bool TakeLine(QByteArray line, FileState& state, std::vector<Row>& out);
  // The newest instant a row may have: a day after `from` (the newest row
  // read or the clock, whichever is later), following rows that run on from
  // there. `ahead` are the new rows' times after `from`, in any order.
  static int64_t Horizon(int64_t from, std::vector<int64_t> ahead);

  QString folder_;
  QDate first_, last_;
  std::function<int64_t()> now_;
  int64_t newestRow_;  // the newest row read since the last restart
  bool daysChanged_ = false;
  bool folderExists_ = false;
  std::map<QString, FileState> files_;  // by name, day files only
  QStringList others_;                  // names that are not day files
};

}  // namespace record

#endif
