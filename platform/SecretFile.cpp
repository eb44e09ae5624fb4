#include "platform/SecretFile.h"

#include <QFile>

namespace platform {

bool ReadSecretLine(const QString& path, const QString& what, QByteArray* secret, QString* why) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, file.errorString());
    return false;
  }
  // A secret is short: a line longer than this is no secret of ours.
  QByteArray line = file.readLine(4096);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  if (line.isEmpty()) {
    *why = QStringLiteral("%1 %2 is empty").arg(what, path);
    return false;
  }
  *secret = line;
  return true;
}

}  // namespace platform
