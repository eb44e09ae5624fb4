#include "options/Module.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ModuleName.h"
#include "record/Paths.h"

namespace options {

QString ModuleProfile::Command() const {
  return simulated ? QStringLiteral("quorvin-sim") : QStringLiteral("quorvin");
}

QString ModuleProfile::TitleSuffix() const {
  if (Named())
    return simulated ? QStringLiteral(" (%1, simulated)").arg(name)
                     : QStringLiteral(" (%1)").arg(name);
  return simulated ? QStringLiteral(" (simulated)") : QString();
}

QString ModuleProfile::Label() const {
  return Named() ? name : QStringLiteral("default");
}

QString ModuleProfile::FileName(const QString& realName) const {
  QString mark;
  if (simulated) mark += QStringLiteral("-sim");
  if (Named()) mark += u'-' + name;
  if (mark.isEmpty()) return realName;
  const qsizetype dot = realName.lastIndexOf(u'.');
  const qsizetype at = dot > 0 ? dot : realName.size();
  return realName.left(at) + mark + realName.mid(at);
}

QString ModuleNameFault(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("a module's name cannot be empty");
  if (name == u"default")
    return QStringLiteral("\"default\" is the name of the module Quorvin runs without --module");
  if (name.size() > kModuleNameMax)
    return QStringLiteral("a module's name is at most %1 characters").arg(kModuleNameMax);
  if (!platform::IsModuleNameSyntax(name))
    return QStringLiteral("a module's name is made of letters, digits, '-' and '_' only");
  // The simulated module's files, client id and topics carry "sim" or
  // "sim-NAME" where a real module's carry its name: a real module of such
  // a name would write over them and be taken for it.
  if (name.compare(u"sim", Qt::CaseInsensitive) == 0 ||
      name.startsWith(u"sim-", Qt::CaseInsensitive))
    return QStringLiteral("\"sim\" and names that begin with \"sim-\" are the simulated module's");
  return {};
}

QString PortPathFault(const QString& port) {
  // bus-port[.port]...: numbers only, as the kernel names a USB device (at
  // most seven tiers of hubs).
  const QStringList busAndPorts = port.split(u'-');
  bool good = busAndPorts.size() == 2;
  if (good) {
    const QStringList numbers = QStringList{busAndPorts[0]} + busAndPorts[1].split(u'.');
    good = numbers.size() <= 8;
    for (const QString& number : numbers) {
      good = good && !number.isEmpty() && number.size() <= 3;
      for (const QChar c : number) good = good && c >= u'0' && c <= u'9';
    }
  }
  if (good) return {};
  return QStringLiteral("\"%1\" is not a USB port path such as 1-1.4").arg(port);
}

QString ModuleGroup(const QString& name) {
  return QStringLiteral("module.") + name;
}

QString ModuleLockPath(const ModuleProfile& module) {
  const QString file = QStringLiteral("quorvin-module-%1.lock").arg(module.Label());
  if (module.simulated) return module.Folder(record::QuorvinFolder()) + QStringLiteral("/.") + file;
  const QString folder = qEnvironmentVariable("QUORVIN_LOCK_DIR");
  if (QDir::isAbsolutePath(folder)) {
    QDir().mkpath(folder);
    return QDir::cleanPath(folder) + u'/' + file;
  }
  // The package's folder (its tmpfiles.d entry makes it at boot, writable
  // only by dialout, who may open a bridge anyway, and the service's
  // sandbox lets it write there); without the package, /run/lock itself.
  const QString system = QStringLiteral("/run/lock/quorvin");
  if (QFileInfo(system).isDir()) return system + u'/' + file;
  return QStringLiteral("/run/lock/") + file;
}

QString ModuleProfile::Folder(const QString& quorvinFolder) const {
  return simulated ? quorvinFolder + QStringLiteral("/sim") : quorvinFolder;
}

ModuleProfile ModuleFromEnvironment() {
  ModuleProfile module;
  module.simulated = qEnvironmentVariable(kSimulatedVariable) == u'1';
  return module;
}

}  // namespace options
