#include "record/Retention.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "record/Folders.h"
#include "record/RecordFormat.h"

namespace record {

namespace {

// Whether `path` names a plain file (not a link, never followed) that
// begins with a header of this record (from any version).
bool BeginsWithOurHeader(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st;
  if (lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  QFile file;
  file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const QByteArray head = file.read(4096);
  if (head.isEmpty()) return file.error() == QFileDevice::NoError;
  const qsizetype eol = head.indexOf('\n');
  return ParseHeader(eol < 0 ? head : head.left(eol)).has_value();
}

}  // namespace

Removal RemoveOldDayFiles(const QString& folder, const QDate& newest, int daysKept) {
  Removal removal;
  if (daysKept <= 0 || !newest.isValid()) return removal;
  const QDate oldestKept = newest.addDays(-daysKept);
  const QDir dir(folder);
  const QStringList names = dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    const auto day = ParseDayFileName(name);
    if (!day || day->first >= oldestKept) continue;
    const QString path = dir.filePath(name);
    if (!BeginsWithOurHeader(path)) continue;
    // unlink(2) removes the name, never what a link points to; a link
    // put at the name since the check is removed alone.
    if (unlink(QFile::encodeName(path).constData()) == 0)
      removal.removed.append(name);
    else
      removal.failed.append(name + QStringLiteral(": ") + ErrnoText(errno));
  }
  return removal;
}

}  // namespace record
