/*
 * Builds a module's socket file name and the ordered list of paths a client tries, from the module
 * name and XDG_RUNTIME_DIR alone.
 */
#include "controlsocket/SocketPaths.h"

#include <QDir>

#include "platform/ModuleName.h"

namespace controlsocket {

bool IsModuleName(const QString& name) {
  return platform::IsModuleNameSyntax(name);
}

QString SocketFileName(const QString& module, bool simulated) {
  // An empty module name stands for the default module, so "" gives "default.sock".
  const QString name = module.isEmpty() ? QString::fromLatin1(kDefaultModule) : module;
  // A name that fails the syntax check gives an empty string, which SocketCandidates takes as "no
  // candidates".
  if (!IsModuleName(name)) return QString();
  return name + (simulated ? QStringLiteral(".sim.sock") : QStringLiteral(".sock"));
}

QString DesktopFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative value is refused, so every desktop path returned is absolute.
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return QString();
  return QDir::cleanPath(runtime) + QStringLiteral("/quorvin");
}

QStringList SocketCandidates(const QString& module) {
  QStringList paths;
  const QString desktop = DesktopFolder();
  // With module "oven" and XDG_RUNTIME_DIR=/run/user/1000 this yields /run/quorvin/oven.sock,
  // /run/user/1000/quorvin/oven.sock, then the same two ending in oven.sim.sock.
  for (const bool simulated : {false, true}) {
    const QString file = SocketFileName(module, simulated);
    if (file.isEmpty()) return {};
    paths.append(QString::fromLatin1(kServiceFolder) + u'/' + file);
    if (!desktop.isEmpty()) paths.append(desktop + u'/' + file);
  }
  return paths;
}

}  // namespace controlsocket
