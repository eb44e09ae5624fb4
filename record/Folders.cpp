#include "record/Folders.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace record {

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

bool MakeFolder(const QString& folder, QString* error, mode_t mode) {
  const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // Every folder on the way, from the top, so that each missing one gets
  // the mode asked for and an existing one keeps its own.
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  QString at;
  for (const QString& part : parts) {
    at += u'/' + part;
    const QByteArray name = QFile::encodeName(at);
    if (mkdir(name.constData(), mode) == 0 || errno == EEXIST) continue;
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

}  // namespace record
