// A lock that one process holds at a time: an exclusive flock(2) on a
// file, which the kernel lets go when its holder ends, however it ends, so
// a file left behind holds nothing. Two kinds:
//
// - Owner: one user's lock (the record's one writer among that user's
//   copies). The file is mode 0600, and its folder is locked as well as
//   the file: a folder cannot be removed while it holds anything, so
//   deleting or replacing the file lets no second copy in. Where the file system locks no folder
//   (NFS) the file alone guards.
// - Group: the whole system's lock on one module, for every user who may
//   open the module. The file is mode 0660 and belongs to the group of
//   those users (the lock folder's group, or dialout when the folder is
//   open to all), so that no one else can open it, and flock(2), which
//   works on a read-only descriptor, is out of their reach. Its holder
//   writes one line saying who it is; the line is for people and is never
//   trusted (HolderQuoted shows it as data).
//
// A link at the lock's name is never followed. Descriptors are closed on
// exec, so that a program started by the holder does not keep the lock.
// Runs on any thread; no call waits for the lock (a Group lock found taken
// is asked again for up to 0.2 s, since Holder looks at it for an instant).
#ifndef QUORVIN_PLATFORM_FILELOCK_H
#define QUORVIN_PLATFORM_FILELOCK_H

#include <sys/types.h>

#include <QString>
#include <optional>

namespace platform {

class FileLock {
 public:
  enum class Kind { Owner, Group };
  enum class State {
    NotTried,  // Take has not been called
    Held,      // this object holds the lock
    Taken,     // another process holds it (HeldBy says who, for a Group lock)
    Failed,    // the file could not be made, opened or locked (Error says why)
  };

  // Names the lock file; takes nothing yet. Its folder must exist when
  // Take is called.
  FileLock(QString path, Kind kind);
  // Lets the lock go when held; the file stays.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock when no one holds it, without waiting; a Group lock
  // then writes `holder` into the file (one line). Returns the new state;
  // after Taken or Failed it tries again, after Held it does nothing.
  State Take(const QString& holder = {});
  // Whether the lock still stands at its names: the locked folder (or
  // file) is still the one at the path. When it is not (renamed away and
  // made anew) the lock is taken again, and another copy may have taken it
  // meanwhile. One lstat(2) while held.
  State Verify();
  // Gives the lock up (nothing when not held).
  void Release();

  State state() const { return state_; }
  bool Held() const { return state_ == State::Held; }
  const QString& path() const { return path_; }
  // Why the last Take failed, one line; empty unless Failed.
  const QString& Error() const { return error_; }
  // After a Take that found a Group lock held: the holder's line as it
  // stands in the file (at most kHolderMax bytes of its first line), or
  // empty when it has none.
  const QString& HeldBy() const { return heldBy_; }

  // Whether the Group lock at `path` is held, without taking it: nothing
  // when it is free or there is no such file, else its holder's line
  // (empty when the holder wrote none).
  static std::optional<QString> Holder(const QString& path);

  // How much of a holder's line is read.
  static constexpr int kHolderMax = 400;

 private:
  QString path_;
  Kind kind_;
  int fd_ = -1;        // the lock file
  int folderFd_ = -1;  // an Owner lock's folder; -1 where a folder cannot be locked
  dev_t device_ = 0;   // what is locked: the folder, else the file
  ino_t inode_ = 0;
  State state_ = State::NotTried;
  QString error_;
  QString heldBy_;
  QString holder_;  // what a Group lock's holder line says of us
};

// A holder's line as data for a message: in double quotes, control
// characters as '?', inner quotes escaped, cut to `max` characters with
// "..." after it; "another program" for an empty line.
QString HolderQuoted(const QString& line, int max = 120);

}  // namespace platform

#endif
