#include "record/Paths.h"

#include <QStandardPaths>

namespace record {

QString DataFolder() {
  // The same lookup as the picture's, so that both land side by side.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString QuorvinFolder() {
  return DataFolder() + QStringLiteral("/quorvin");
}

QString DefaultRecordFolder() {
  return QuorvinFolder() + QStringLiteral("/record");
}

QString DefaultLockPath() {
  return QuorvinFolder() + QStringLiteral("/.lock");
}

}  // namespace record
