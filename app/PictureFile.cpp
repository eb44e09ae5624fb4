#include "app/PictureFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <vector>

namespace {

bool InSupplementaryGroup(gid_t gid) {
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Whether the picture with status `st` may be replaced. A file
// whose write bits are all clear is read-only to everybody, the owner and
// root included: root passes every access() check, so the bits are read
// here. Otherwise the usual owner/group/other class decides.
bool MayReplace(const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == getegid() || InSupplementaryGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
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

}  // namespace

bool ReplaceFile(const QString& path, const QByteArray& data) {
  QByteArray target = QFile::encodeName(path);
  struct stat st;
  bool exists = lstat(target.constData(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link to the picture (into a web server's folder, say) stays a link:
    // the picture it points to is replaced.
    char resolved[PATH_MAX];
    if (realpath(target.constData(), resolved) == nullptr) return false;
    target = resolved;
    exists = stat(target.constData(), &st) == 0;
  }
  if (exists && (!S_ISREG(st.st_mode) || !MayReplace(st))) return false;

  // The temporary file sits next to the picture, so the rename stays within
  // one file system; the leading dot keeps it out of listings meanwhile.
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray();
  const QByteArray base = target.mid(slash + 1);
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary =
        folder + '.' + base + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  // The new picture keeps the old one's permissions; a first one gets the
  // umask's, as any new file.
  if (exists) ok = fchmod(fd, st.st_mode & 0777) == 0;
  ok = ok && WriteAll(fd, data.constData(), static_cast<size_t>(data.size()));
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.constData(), target.constData()) == 0;
  if (!ok) unlink(temporary.constData());
  return ok;
}
