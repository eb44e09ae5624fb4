#include "control/SocketPaths.h"

#include <QDir>

namespace control {

bool IsModuleName(const QString& name) {
  if (name.isEmpty() || name.size() > 32) return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                    (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
    if (!ok) return false;
  }
  return true;
}

QString SocketFileName(const QString& module) {
  const QString name = module.isEmpty() ? QString::fromLatin1(kDefaultModule) : module;
  return IsModuleName(name) ? name + QStringLiteral(".sock") : QString();
}

QString DesktopFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return QString();
  return QDir::cleanPath(runtime) + QStringLiteral("/quorvin");
}

QStringList SocketCandidates(const QString& module) {
  const QString file = SocketFileName(module);
  if (file.isEmpty()) return {};
  QStringList paths{QString::fromLatin1(kServiceFolder) + u'/' + file};
  const QString desktop = DesktopFolder();
  if (!desktop.isEmpty()) paths.append(desktop + u'/' + file);
  return paths;
}

}  // namespace control
