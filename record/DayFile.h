// One day file on disk: whether a file is ours to append to, cutting what a
// kill or a power cut left at its end, and appending rows so that a reader
// (or a kill) never meets half of one. Plain POSIX calls; no threads.
#ifndef QUORVIN_RECORD_DAYFILE_H
#define QUORVIN_RECORD_DAYFILE_H

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace record {

struct DayFileCheck {
  enum class Verdict {
    Missing,     // no such file
    Ours,        // our header (exactly our columns) and only our rows
    Earlier,     // a day file of a version before alarms (their header and
                 // rows): part of the record, but our rows do not fit under
                 // its header; it may be cut as one that is ours
    NotOurs,     // something else: `reason` says what and where
    Unreadable,  // it exists but cannot be read: `reason` says why
  };
  Verdict verdict = Verdict::Missing;
  // With Ours and Earlier: the length of the whole lines, and the bytes after them (a
  // partial last line, NUL bytes from a power cut) that CutDayFile removes.
  int64_t keepBytes = 0;
  int64_t cutBytes = 0;
  QString reason;
  // With NotOurs: it is not a plain file of one name at all (a link, a
  // FIFO, a device, a folder, a hard link), so it was not even read.
  bool notAFile = false;
  // The file judged, so that a cut or an append reaches that file and no
  // other put at its name since.
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the file at `path` whole and judges it; writes nothing. Only a
// plain file with one name can be ours: a link at the name (whether it
// points to a file, to nothing, or anywhere else), a FIFO, a device, a
// folder or a file with other names (a hard link) is NotOurs without being
// opened or followed. A file is ours when its first line is exactly our header and every further
// whole line is a row of ours (record/RecordFormat.h), so that a file from another program, from an
// earlier or later version with other columns, or with a line changed by hand is left alone.
// Trailing NUL bytes and a last line without its line end do not make a file foreign: they are what
// a kill or a power cut leaves. An empty file, or one holding only the start of our header, is ours
// with nothing to keep. Blocks for the read (a few MB at most for a day); call it at start and when
// a day file begins, not for every row.
DayFileCheck CheckDayFile(const QString& path);

enum class CutResult {
  Cut,      // the file now ends after its last whole line
  Changed,  // the name no longer holds the file `check` judged (replaced,
            // a link put there, written to since): nothing was cut
  Failed,   // it could not be cut; errno says why
};
// Cuts the file at `path` to `check.keepBytes`, on the descriptor of the
// file `check` judged: never through a link, never another file put at the
// name since, never one that grew since it was read.
CutResult CutDayFile(const QString& path, const DayFileCheck& check);

// A day file open for appending.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending (close-on-exec); with `create`, makes it
  // (mode 0644 less the umask) and fails with EEXIST when anything, a link
  // included, is at the name. Never follows a link: a link at the name, or
  // anything but a plain file with one name, fails with ELOOP. False with
  // errno set when it cannot; the object is then closed.
  bool Open(const QString& path, bool create);
  bool IsOpen() const { return fd_ >= 0; }
  const QString& path() const { return path_; }
  // The size the file has after our last write, as far as we know.
  int64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Whether the open file is the one `check` judged.
  bool Is(const DayFileCheck& check) const {
    return fd_ >= 0 && device_ == check.device && inode_ == check.inode;
  }

  // Appends `bytes` with one write(2), so that they reach the kernel whole
  // or, after a kill, not at all. A short write (a full disk) is cut back
  // off so that no partial line stays. False with errno set on failure.
  bool Append(const QByteArray& bytes);

  // Whether the name at our path is still the file we opened (not a link
  // put in its place) and no one else has written to it: the same inode,
  // and the size we left it at. Two stat calls; a file renamed away,
  // removed, replaced or edited fails it.
  bool Unchanged() const;

  // Hands the descriptor over (for a last flush elsewhere) and closes
  // nothing; the object is closed afterwards. -1 when not open.
  int Release();
  void Close();

 private:
  int fd_ = -1;
  QString path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int64_t size_ = 0;
};

}  // namespace record

#endif
