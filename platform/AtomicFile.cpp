#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QFile>
#include <QRandomGenerator>
#include <vector>

namespace platform {

namespace {

// The kernel's own bound on the links met while resolving one path.
constexpr int kMaxLinks = 40;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

QString ErrorText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

// "user nobody (65534)", or the number alone for an id with no name.
QString UserText(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return QStringLiteral("user %1 (%2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
  return QStringLiteral("user %1").arg(uid);
}

bool InSupplementaryGroup(gid_t gid) {
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Whether the file with status `st` may be replaced. A file whose write
// bits are all clear is read-only to everybody, the owner and root
// included: root passes every access() check, so the bits are read here.
// Otherwise the usual owner/group/other class decides.
bool MayReplace(const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == getegid() || InSupplementaryGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

// The file a path leads to: its folder, open, and its name there.
struct Place {
  Fd folder;
  QByteArray name;
  bool exists = false;
  struct stat st {};
};

// Reads the link open as `link` (an O_PATH descriptor of the link itself).
bool ReadLink(int link, QByteArray& target, QString& why) {
  QByteArray buffer(PATH_MAX, Qt::Uninitialized);
  const ssize_t got = readlinkat(link, "", buffer.data(), static_cast<size_t>(buffer.size()));
  if (got < 0 || got >= buffer.size()) {
    why = ErrorText(got < 0 ? errno : ENAMETOOLONG);
    return false;
  }
  target = buffer.left(got);
  return true;
}

// Walks `path` one name at a time from descriptors, as the kernel would,
// but checking each link's owner on the descriptor of the link itself
// before reading it: see the header for which links are followed.
bool Resolve(const QByteArray& path, Place& place, QString& why) {
  if (path.isEmpty() || path.endsWith('/')) {
    why = ErrorText(path.isEmpty() ? ENOENT : EISDIR);
    return false;
  }
  const uid_t self = geteuid();
  Fd folder(open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    why = ErrorText(errno);
    return false;
  }
  QByteArrayList rest = path.split('/');
  rest.removeAll(QByteArray());
  // The file's name as the last link at its name gave it, for a message
  // about the link found there.
  QByteArray shown;
  int links = 0;
  while (!rest.isEmpty()) {
    const QByteArray name = rest.takeFirst();
    const bool last = rest.isEmpty();
    Fd entry(openat(folder.Get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.Valid()) {
      if (errno == ENOENT && last) {
        // Not made yet: it is made here.
        place.folder = std::move(folder);
        place.name = name;
        place.exists = false;
        return true;
      }
      why = ErrorText(errno);
      return false;
    }
    struct stat st;
    if (fstat(entry.Get(), &st) != 0) {
      why = ErrorText(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      if (last) {
        // A link at the file's own name: only this user's or root's.
        if (st.st_uid != self && st.st_uid != 0) {
          const QString link = links == 0 ? QStringLiteral("it") : QFile::decodeName(shown);
          why = QStringLiteral(
                    "%1 is a link owned by %2: only a link owned by this program's "
                    "user or root is followed")
                    .arg(link, UserText(st.st_uid));
          return false;
        }
      } else {
        // A link among the folders: the kernel's rule for shared folders.
        struct stat in;
        if (fstat(folder.Get(), &in) != 0) {
          why = ErrorText(errno);
          return false;
        }
        const bool shared = (in.st_mode & S_ISVTX) != 0 && (in.st_mode & S_IWOTH) != 0;
        if (shared && st.st_uid != self && st.st_uid != in.st_uid) {
          why = QStringLiteral("the link %1 in a shared folder is owned by %2: not followed")
                    .arg(QFile::decodeName(name), UserText(st.st_uid));
          return false;
        }
      }
      if (++links > kMaxLinks) {
        why = ErrorText(ELOOP);
        return false;
      }
      QByteArray target;
      if (!ReadLink(entry.Get(), target, why)) return false;
      if (target.isEmpty()) {
        why = ErrorText(ENOENT);
        return false;
      }
      if (last) shown = target;
      if (last && target.endsWith('/')) {
        why = ErrorText(EISDIR);
        return false;
      }
      if (target.startsWith('/')) {
        folder = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.Valid()) {
          why = ErrorText(errno);
          return false;
        }
      }
      QByteArrayList names = target.split('/');
      names.removeAll(QByteArray());
      rest = names + rest;
      continue;
    }
    if (last) {
      place.folder = std::move(folder);
      place.name = name;
      place.exists = true;
      place.st = st;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      why = ErrorText(ENOTDIR);
      return false;
    }
    folder = std::move(entry);
  }
  why = ErrorText(EISDIR);  // the path named "/" or only dots and slashes
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Resolve, then nothing there but a regular file: a missing one too when
// `mayBeMissing`.
bool ResolveRegular(const QString& path, bool mayBeMissing, Place& place, QString& why) {
  if (!Resolve(QFile::encodeName(path), place, why)) return false;
  if (!place.exists && !mayBeMissing) why = ErrorText(ENOENT);
  if (place.exists && !S_ISREG(place.st.st_mode)) why = QStringLiteral("it is not a regular file");
  return (place.exists || mayBeMissing) && (!place.exists || S_ISREG(place.st.st_mode));
}

// Fills the temporary file open as `fd`; errno or `why` says what failed.
using Filler = std::function<bool(int fd, QString& why)>;

bool Replace(const QString& path, const Filler& fill, QString* whyOut, NewFileMode mode) {
  QString why;
  const auto fail = [&](const QString& text) {
    if (whyOut) *whyOut = text;
    return false;
  };
  Place place;
  if (!ResolveRegular(path, true, place, why)) return fail(why);
  if (place.exists && !MayReplace(place.st)) return fail(QStringLiteral("it is read-only"));

  // The leading dot keeps the temporary file out of listings meanwhile; it
  // sits beside the file it replaces so the rename stays in one folder.
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary =
        '.' + place.name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    fd = openat(place.folder.Get(), temporary.constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(ErrorText(errno));
  }
  if (fd < 0) return fail(ErrorText(EEXIST));

  errno = 0;
  bool ok = true;
  struct stat made;
  if (place.exists)
    ok = fchmod(fd, place.st.st_mode & 0777) == 0;
  else if (mode == NewFileMode::ReadableByAll)
    ok = fstat(fd, &made) == 0 && fchmod(fd, (made.st_mode & 0777) | 0444) == 0;
  if (!ok) why = ErrorText(errno);
  if (ok && !fill(fd, why)) {
    ok = false;
    if (why.isEmpty()) why = ErrorText(errno != 0 ? errno : EIO);
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    why = ErrorText(errno);
  }
  if (ok && renameat(place.folder.Get(), temporary.constData(), place.folder.Get(),
                     place.name.constData()) != 0) {
    ok = false;
    why = ErrorText(errno);
  }
  if (!ok) {
    unlinkat(place.folder.Get(), temporary.constData(), 0);
    return fail(why);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const QString& path, const std::function<bool(QIODevice& out)>& write,
                 QString* why, NewFileMode mode) {
  return Replace(
      path,
      [&](int fd, QString& text) {
        QFile out;
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
          text = out.errorString();
          return false;
        }
        const bool wrote = write(out) && out.flush() && out.error() == QFileDevice::NoError;
        if (!wrote)
          text = out.error() != QFileDevice::NoError ? out.errorString()
                                                     : QStringLiteral("the content was not made");
        return wrote;
      },
      why, mode);
}

bool ReplaceFile(const QString& path, const QByteArray& data, QString* why, NewFileMode mode) {
  return Replace(
      path,
      [&](int fd, QString&) {
        return WriteAll(fd, data.constData(), static_cast<size_t>(data.size()));
      },
      why, mode);
}

bool ReadFile(const QString& path, qint64 maxBytes, QByteArray& data, QString* whyOut) {
  QString why;
  const auto fail = [&](const QString& text) {
    if (whyOut) *whyOut = text;
    return false;
  };
  Place place;
  if (!ResolveRegular(path, false, place, why)) return fail(why);
  const Fd fd(openat(place.folder.Get(), place.name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return fail(ErrorText(errno));
  // Swapped for something else since it was looked at.
  if (!S_ISREG(st.st_mode) || st.st_ino != place.st.st_ino || st.st_dev != place.st.st_dev)
    return fail(QStringLiteral("it changed while it was opened"));
  QByteArray read;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ErrorText(errno));
    if (n == 0) break;
    read.append(buffer, n);
    if (read.size() > maxBytes)
      return fail(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
  }
  data = read;
  return true;
}

}  // namespace platform
