#include "platform/HolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The holder's words are one short line; more is not read.
constexpr int kHolderMax = 400;
// How often, and how far apart, a lock found taken is asked again.
constexpr int kTakeTries = 10;
constexpr useconds_t kTakeTryUs = 20000;

QString ReadHolder(int fd) {
  char text[kHolderMax + 1];
  const ssize_t n = pread(fd, text, kHolderMax, 0);
  if (n <= 0) return {};
  QString words = QString::fromUtf8(text, static_cast<qsizetype>(n)).trimmed();
  return words.section(u'\n', 0, 0);
}

// Opens the lock file without following a link: for writing when we may
// (our own file, or one left writable for all), else for reading, which is
// enough to lock it. Makes it, writable for all, when it is not there.
int OpenLockFile(const QByteArray& path, QString* why) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (why) *why = QStringLiteral("%1 is not a plain file").arg(QString::fromLocal8Bit(path));
        return -1;
      }
      return fd;
    }
    if (errno != ENOENT) break;
    fd = open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Whoever runs the module next, whatever user, may take it and say so.
      fchmod(fd, 0666);
      return fd;
    }
    if (errno != EEXIST) break;  // made meanwhile by another: open it
  }
  if (why)
    *why = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path),
                                        QString::fromLocal8Bit(std::strerror(errno)));
  return -1;
}

}  // namespace

HolderLock::HolderLock(QString path) : path_(std::move(path)) {}

HolderLock::~HolderLock() {
  if (fd_ >= 0) close(fd_);  // lets the lock go
}

bool HolderLock::TryTake(const QString& holder, QString* why) {
  if (Held()) return true;
  heldBy_.clear();
  if (fd_ < 0) fd_ = OpenLockFile(QFile::encodeName(path_), why);
  if (fd_ < 0) return false;
  // Holder() looks with a shared lock for an instant: a lock found taken is
  // asked again for a moment before it counts as another program's.
  int error = 0;
  for (int i = 0; i < kTakeTries; ++i) {
    error = flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (error != EWOULDBLOCK) break;
    usleep(kTakeTryUs);
  }
  if (error != 0) {
    if (error == EWOULDBLOCK) {
      heldBy_ = ReadHolder(fd_);
      if (heldBy_.isEmpty()) heldBy_ = QStringLiteral("another program");
    } else if (why) {
      *why = QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(error)));
    }
    return false;
  }
  held_ = true;
  // A file we may only read is locked all the same; it just keeps the
  // words of whoever wrote it last.
  const QByteArray line = holder.toUtf8() + '\n';
  if (ftruncate(fd_, 0) == 0) {
    const ssize_t written = pwrite(fd_, line.constData(), static_cast<size_t>(line.size()), 0);
    (void)written;
  }
  return true;
}

QString HolderLock::Holder(const QString& path) {
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  QString holder;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    holder = ReadHolder(fd);
    if (holder.isEmpty()) holder = QStringLiteral("another program");
  }
  close(fd);
  return holder;
}

}  // namespace platform
