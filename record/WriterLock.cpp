#include "record/WriterLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace record {

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

bool MakeFolder(const QString& folder, QString* error) {
  const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // Every folder on the way, from the top, so that each missing one gets
  // our mode and an existing one keeps its own.
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  QString at;
  for (const QString& part : parts) {
    at += u'/' + part;
    const QByteArray name = QFile::encodeName(at);
    if (mkdir(name.constData(), 0700) == 0 || errno == EEXIST) continue;
    const int mkdirError = errno;
    struct stat st;
    // A folder we may not create in may still exist below a folder we may
    // not read (EACCES on mkdir of an existing folder is possible).
    if (stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (error)
      *error = QStringLiteral("cannot make the folder %1: %2").arg(at, ErrnoText(mkdirError));
    return false;
  }
  struct stat st;
  if (stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = QStringLiteral("%1 is not a folder").arg(path);
    return false;
  }
  return true;
}

WriterLock::WriterLock(QString path) : path_(std::move(path)) {}

WriterLock::~WriterLock() {
  Release();
}

namespace {

// flock(2) without waiting: 0, or an errno.
int LockNow(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

WriterLock::State WriterLock::Acquire() {
  if (state_ == State::Held) return state_;
  error_.clear();
  const QString folder = QFileInfo(path_).absolutePath();
  QString folderError;
  if (!MakeFolder(folder, &folderError)) {
    error_ = folderError;
    return state_ = State::Failed;
  }
  const int folderFd =
      open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    error_ = QStringLiteral("cannot open the folder %1: %2").arg(folder, ErrnoText(errno));
    return state_ = State::Failed;
  }
  int lockError = LockNow(folderFd);
  if (lockError == EWOULDBLOCK) {
    close(folderFd);
    return state_ = State::Taken;
  }
  // A file system that locks no folder (NFS takes flock as a POSIX lock,
  // which a folder opened for reading cannot have): the file alone guards,
  // and Verify sees it replaced.
  const bool folderLocked = lockError == 0;
  if (!folderLocked) close(folderFd);
  const QByteArray name = QFile::encodeName(path_);
  const int fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = QStringLiteral("cannot open the lock file %1: %2").arg(path_, ErrnoText(errno));
    if (folderLocked) close(folderFd);
    return state_ = State::Failed;
  }
  lockError = LockNow(fd);
  if (lockError != 0) {
    close(fd);
    if (folderLocked) close(folderFd);
    if (lockError == EWOULDBLOCK) return state_ = State::Taken;
    error_ = QStringLiteral("cannot lock %1: %2").arg(path_, ErrnoText(lockError));
    return state_ = State::Failed;
  }
  struct stat st;
  fstat(folderLocked ? folderFd : fd, &st);
  fd_ = fd;
  folderFd_ = folderLocked ? folderFd : -1;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return state_ = State::Held;
}

WriterLock::State WriterLock::Verify() {
  if (state_ != State::Held) return state_;
  const QString locked = folderFd_ >= 0 ? QFileInfo(path_).absolutePath() : path_;
  struct stat st;
  if (lstat(QFile::encodeName(locked).constData(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_)
    return state_;
  Release();
  return Acquire();
}

void WriterLock::Release() {
  // Closing the only descriptor of an open file drops its lock.
  if (fd_ >= 0) close(fd_);
  if (folderFd_ >= 0) close(folderFd_);
  fd_ = -1;
  folderFd_ = -1;
  if (state_ == State::Held) state_ = State::NotTried;
}

}  // namespace record
