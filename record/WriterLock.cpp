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

WriterLock::State WriterLock::Acquire() {
  if (state_ == State::Held) return state_;
  error_.clear();
  QString folderError;
  if (!MakeFolder(QFileInfo(path_).absolutePath(), &folderError)) {
    error_ = folderError;
    return state_ = State::Failed;
  }
  const QByteArray name = QFile::encodeName(path_);
  const int fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = QStringLiteral("cannot open the lock file %1: %2").arg(path_, ErrnoText(errno));
    return state_ = State::Failed;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int lockError = errno;
    close(fd);
    if (lockError == EWOULDBLOCK) return state_ = State::Taken;
    error_ = QStringLiteral("cannot lock %1: %2").arg(path_, ErrnoText(lockError));
    return state_ = State::Failed;
  }
  fd_ = fd;
  return state_ = State::Held;
}

void WriterLock::Release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of the open file drops the lock.
    close(fd_);
    fd_ = -1;
  }
  if (state_ == State::Held) state_ = State::NotTried;
}

}  // namespace record
