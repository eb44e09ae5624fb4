// A lock that one process of the whole system holds at a time, and that
// says who holds it: a file with an advisory lock (flock) and the holder's
// own words in it. Any user may take the lock once it is free, so the file
// is made readable and writable by all; its words are for people, never
// trusted for anything else. The kernel lets the lock go when its holder
// ends, however it ends: a file left behind holds nothing.
//
// Runs on any thread; each call returns at once (nothing here waits for
// the lock).
#ifndef QUORVIN_PLATFORM_HOLDERLOCK_H
#define QUORVIN_PLATFORM_HOLDERLOCK_H

#include <QString>

namespace platform {

class HolderLock {
 public:
  // The lock file at `path`; its folder must exist. Nothing is taken yet.
  explicit HolderLock(QString path);
  // Lets the lock go when held; the file stays.
  ~HolderLock();
  HolderLock(const HolderLock&) = delete;
  HolderLock& operator=(const HolderLock&) = delete;

  // Takes the lock when no one holds it and writes `holder` into the file
  // (one line). True when this object holds it now. False when another
  // process does (HeldBy() then says who), or when the file cannot be
  // opened or made (`why`, when given, says so in one line). A link at the
  // lock's name is never followed.
  bool TryTake(const QString& holder, QString* why = nullptr);
  bool Held() const { return fd_ >= 0 && held_; }
  // After a TryTake that found the lock held: the holder's words, or
  // "another program" when the file has none.
  const QString& HeldBy() const { return heldBy_; }

  // Who holds the lock at `path` now, without taking it: the holder's
  // words; empty when it is free or there is no such file.
  static QString Holder(const QString& path);

 private:
  QString path_;
  int fd_ = -1;
  bool held_ = false;
  QString heldBy_;
};

}  // namespace platform

#endif
