// The one-writer lock: of the copies of Quorvin that a user runs, only the
// one that holds an exclusive flock(2) on the lock file's folder and on the
// lock file writes the record (and the other files other programs read).
// The folder is what guards: it cannot be removed while it holds anything,
// so deleting or replacing the lock file lets no second copy in. The file
// is locked too, for copies of versions that lock only the file. The
// kernel drops the locks when that copy ends, however it ends, so a killed
// copy never leaves them behind.
#ifndef QUORVIN_RECORD_WRITERLOCK_H
#define QUORVIN_RECORD_WRITERLOCK_H

#include <sys/types.h>

#include <QString>

namespace record {

class WriterLock {
 public:
  enum class State {
    NotTried,  // Acquire has not been called
    Held,      // this object holds the lock
    Taken,     // another process holds it
    Failed,    // the file could not be made or locked (see Error)
  };

  // Names the lock file; takes nothing yet.
  explicit WriterLock(QString path);
  // Releases the lock, if held.
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Tries to take the lock without waiting, making the file (mode 0600) and
  // any missing folders on its path (mode 0700) first. Returns the new
  // state; calling it again after Taken or Failed tries again, after Held
  // it does nothing. The descriptor is closed on exec, so that a program we
  // start (a web browser) does not keep the lock after we end.
  State Acquire();
  // Gives the lock up (nothing when not held).
  void Release();
  // Whether the lock is still held at its names: the folder (or, where the
  // folder cannot be locked, the file) is still the one locked. When it is
  // not (renamed away and made anew), the lock is taken again at the new
  // one, and the state says whether that worked; another copy may have
  // taken it meanwhile. One lstat(2) while held; call it before a file of
  // the record is made or opened.
  State Verify();

  State state() const { return state_; }
  bool Held() const { return state_ == State::Held; }
  const QString& path() const { return path_; }
  // Why Acquire failed, for a message; empty unless Failed.
  const QString& Error() const { return error_; }

 private:
  QString path_;
  int fd_ = -1;        // the lock file
  int folderFd_ = -1;  // its folder; -1 where a folder cannot be locked
  dev_t device_ = 0;   // what is locked: the folder, else the file
  ino_t inode_ = 0;
  State state_ = State::NotTried;
  QString error_;
};

// Makes `folder` and every missing folder above it with mode 0700 (as the
// XDG base directories ask for the user's own folders). True when it exists
// as a folder afterwards; otherwise false and `error` says why.
bool MakeFolder(const QString& folder, QString* error);

// The text of an errno value, for messages.
QString ErrnoText(int error);

}  // namespace record

#endif
