#include "platform/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace platform {

namespace {

// A lock found taken is asked again this often, this far apart, before it
// counts as another program's: Holder takes a shared lock for an instant.
constexpr int kTakeTries = 10;
constexpr useconds_t kTakeTryUs = 20000;

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

// flock(2) without waiting: 0, or an errno.
int LockNow(int fd, int how = LOCK_EX) {
  int result;
  do {
    result = flock(fd, how | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

QString ReadHolder(int fd) {
  char text[FileLock::kHolderMax + 1];
  const ssize_t n = pread(fd, text, FileLock::kHolderMax, 0);
  if (n <= 0) return {};
  return QString::fromUtf8(text, static_cast<qsizetype>(n)).section(u'\n', 0, 0).trimmed();
}

// The group of those who may hold a module's lock: the lock folder's,
// unless anyone may make files there (/run/lock itself), where it is the
// group that owns the serial bridges.
gid_t ModuleGroup(const QString& folder) {
  struct stat st;
  if (stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & S_IWOTH) == 0)
    return st.st_gid;
  if (const group* dialout = getgrnam("dialout")) return dialout->gr_gid;
  return getegid();
}

}  // namespace

QString HolderQuoted(const QString& line, int max) {
  if (line.isEmpty()) return QStringLiteral("another program");
  QString shown;
  for (const QChar c : line.left(max)) {
    if (c == u'"' || c == u'\\') shown += u'\\';
    shown += c.isPrint() ? c : QChar(u'?');
  }
  if (line.size() > max) shown += QStringLiteral("...");
  return u'"' + shown + u'"';
}

FileLock::FileLock(QString path, Kind kind) : path_(std::move(path)), kind_(kind) {}

FileLock::~FileLock() {
  Release();
}

FileLock::State FileLock::Take(const QString& holder) {
  if (state_ == State::Held) return state_;
  error_.clear();
  heldBy_.clear();
  holder_ = holder;
  const QString folder = QFileInfo(path_).absolutePath();
  const QByteArray name = QFile::encodeName(path_);
  const auto fail = [this](QString why) {
    error_ = std::move(why);
    return state_ = State::Failed;
  };

  // An Owner lock holds its folder too, where the file system allows.
  int folderFd = -1;
  if (kind_ == Kind::Owner) {
    folderFd = open(QFile::encodeName(folder).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
      return fail(QStringLiteral("cannot open the folder %1: %2").arg(folder, ErrnoText(errno)));
    const int error = LockNow(folderFd);
    if (error == EWOULDBLOCK) {
      close(folderFd);
      return state_ = State::Taken;
    }
    if (error != 0) {
      close(folderFd);
      folderFd = -1;
    }
  }
  const auto closeFolder = [&folderFd] {
    if (folderFd >= 0) close(folderFd);
    folderFd = -1;
  };

  int fd = -1;
  if (kind_ == Kind::Owner) {
    fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      closeFolder();
      return fail(QStringLiteral("cannot open the lock file %1: %2").arg(path_, ErrnoText(errno)));
    }
  } else {
    const gid_t group = ModuleGroup(folder);
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
      fd = open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT) break;
      fd = open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
      if (fd < 0 && errno != EEXIST) break;  // EEXIST: made meanwhile by another, open it
    }
    if (fd < 0) return fail(QStringLiteral("%1: %2").arg(path_, ErrnoText(errno)));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return fail(QStringLiteral("%1 is not a plain file").arg(path_));
    }
    // Only those who may open the module may open its lock. Our own file
    // (made now, or by an earlier version open to all) is put right; one
    // of another user's that others could open is no lock of the module's
    // users, and is not used.
    const bool open = (st.st_mode & 07777) != 0660 || st.st_gid != group;
    if (open && st.st_uid == geteuid()) {
      if (fchown(fd, static_cast<uid_t>(-1), group) != 0 && st.st_gid != group) {
        // Not in the group: then only we may open it.
        fchmod(fd, 0600);
      } else {
        fchmod(fd, 0660);
      }
    } else if ((st.st_mode & 0007) != 0 || st.st_gid != group) {
      close(fd);
      return fail(QStringLiteral("%1 belongs to a user who may not open the module").arg(path_));
    }
  }

  int error = 0;
  for (int i = 0; i < kTakeTries; ++i) {
    error = LockNow(fd);
    if (error != EWOULDBLOCK || kind_ == Kind::Owner) break;
    usleep(kTakeTryUs);
  }
  if (error != 0) {
    if (error == EWOULDBLOCK) {
      if (kind_ == Kind::Group) heldBy_ = ReadHolder(fd);
      close(fd);
      closeFolder();
      return state_ = State::Taken;
    }
    close(fd);
    closeFolder();
    return fail(QStringLiteral("cannot lock %1: %2").arg(path_, ErrnoText(error)));
  }
  struct stat st;
  fstat(folderFd >= 0 ? folderFd : fd, &st);
  fd_ = fd;
  folderFd_ = folderFd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (kind_ == Kind::Group) {
    // A file we may only read is locked all the same; it keeps the words
    // of whoever wrote it last.
    const QByteArray line = holder.toUtf8().left(kHolderMax - 1) + '\n';
    if (ftruncate(fd_, 0) == 0) {
      const ssize_t written = pwrite(fd_, line.constData(), static_cast<size_t>(line.size()), 0);
      (void)written;
    }
  }
  return state_ = State::Held;
}

FileLock::State FileLock::Verify() {
  if (state_ != State::Held) return state_;
  const QString locked = folderFd_ >= 0 ? QFileInfo(path_).absolutePath() : path_;
  struct stat st;
  if (lstat(QFile::encodeName(locked).constData(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_)
    return state_;
  Release();
  return Take(holder_);
}

void FileLock::Release() {
  // Closing the only descriptor of an open file drops its lock.
  if (fd_ >= 0) close(fd_);
  if (folderFd_ >= 0) close(folderFd_);
  fd_ = -1;
  folderFd_ = -1;
  if (state_ == State::Held) state_ = State::NotTried;
}

std::optional<QString> FileLock::Holder(const QString& path) {
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<QString> holder;
  if (LockNow(fd, LOCK_SH) == EWOULDBLOCK) holder = ReadHolder(fd);
  close(fd);
  return holder;
}

}  // namespace platform
