#include "control/SocketPaths.h"

#include <QDir>

#include "platform/ModuleName.h"

namespace control {

bool IsModuleName(const QString& name) {
  return platform::IsModuleNameSyntax(name);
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
