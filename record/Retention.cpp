#include "record/Retention.h"

#include <QDir>
#include <QFile>

#include "record/RecordFormat.h"

namespace record {

namespace {

// Whether the file begins with a header of this record (from any version).
bool BeginsWithOurHeader(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4096);
  if (head.isEmpty()) return file.error() == QFileDevice::NoError;
  const qsizetype eol = head.indexOf('\n');
  return ParseHeader(eol < 0 ? head : head.left(eol)).has_value();
}

}  // namespace

Removal RemoveOldDayFiles(const QString& folder, const QDate& today, int daysKept) {
  Removal removal;
  if (daysKept <= 0 || !today.isValid()) return removal;
  const QDate oldestKept = today.addDays(-daysKept);
  const QDir dir(folder);
  const QStringList names = dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    const auto day = ParseDayFileName(name);
    if (!day || day->first >= oldestKept) continue;
    const QString path = dir.filePath(name);
    if (!BeginsWithOurHeader(path)) continue;
    QFile file(path);
    if (file.remove())
      removal.removed.append(name);
    else
      removal.failed.append(name + QStringLiteral(": ") + file.errorString());
  }
  return removal;
}

}  // namespace record
