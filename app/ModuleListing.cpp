/*
 * Lists each USB bridge that the driver library reports as one tab-separated line, without opening
 * the bridge. Each line gives the module a settings group assigns to the bridge and a state: free,
 * in use, or not permitted. NamedModules first reads the [module.NAME] groups from the store. For
 * every bridge, ModuleListing then matches those groups by port and serial number and falls back
 * to the default module's serial rule. The state comes from reading the module's lock holder and
 * then from checking access to the device node.
 */
#include "app/ModuleListing.h"

#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <vector>

#include "controller/Controller.h"
#include "link/DeviceLink.h"
#include "platform/FileLock.h"

namespace app {

namespace {

struct NamedModule {
  QString name;
  QString serial;
  QString port;
};

// Collects every group starting with "module." in the order childGroups gives them. mid(7) strips
// that prefix, so "module.oven" yields the name "oven". Serial and port are trimmed, and a missing
// key gives an empty text.
std::vector<NamedModule> NamedModules(QSettings& store) {
  std::vector<NamedModule> modules;
  for (const QString& group : store.childGroups()) {
    if (!group.startsWith(QStringLiteral("module."))) continue;
    const QString name = group.mid(7);
    // A name that ModuleNameFault objects to is left out of the listing, so it never matches a
    // bridge.
    if (!options::ModuleNameFault(name).isEmpty()) continue;
    modules.push_back({name, store.value(group + QStringLiteral("/serial")).toString().trimmed(),
                       store.value(group + QStringLiteral("/port")).toString().trimmed()});
  }
  return modules;
}

QString OrDash(const QString& text) {
  return text.isEmpty() ? QStringLiteral("-") : text;
}

}  // namespace

QStringList ModuleListing(QSettings& store, const options::ModuleProfile& profile) {
  std::vector<ListedBridge> bridges;
  // Listing must succeed before anything else: a driver failure or an empty list each yields a
  // single line and no header.
  const FT_STATUS listed = DeviceLink::ListBridges(bridges);
  if (listed != FT_OK)
    return {QStringLiteral("The USB bridges could not be listed (driver status %1).").arg(listed)};
  if (bridges.empty()) return {QStringLiteral("No USB bridge is plugged in.")};

  const std::vector<NamedModule> named = NamedModules(store);
  QStringList lines{QStringLiteral("serial\tport\tdescription\tnode\tmodule\tstate")};
  for (const ListedBridge& bridge : bridges) {
    // A group naming the bridge's port (and, when it gives one, its serial
    // number) first; then a group by serial number alone; then the default
    // module's rule: its serial number in a port no group names.
    QString module;
    // Every group whose port equals the bridge's port and whose serial is empty or equal is
    // checked. A later such group overwrites an earlier one's name.
    for (const NamedModule& m : named)
      if (!m.port.isEmpty() && m.port == bridge.portPath &&
          (m.serial.isEmpty() || m.serial == bridge.serialNumber))
        module = m.name;
    for (const NamedModule& m : named)
      if (module.isEmpty() && m.port.isEmpty() && m.serial == bridge.serialNumber) module = m.name;
    bool portNamed = false;
    for (const NamedModule& m : named)
      portNamed = portNamed || (!m.port.isEmpty() && m.port == bridge.portPath);
    // The default module claims its fixed serial number only when no group names this bridge's
    // port, even a group naming a different serial.
    if (module.isEmpty() && !portNamed &&
        bridge.serialNumber == QLatin1String(controller::kModuleSerialNumber))
      module = QStringLiteral("default");

    QString state = QStringLiteral("free");
    if (!module.isEmpty()) {
      options::ModuleProfile owner = profile;
      // The default module's lock path is found with an empty profile name, the same as an unnamed
      // profile.
      owner.name = module == u"default" ? QString() : module;
      // The holder's line is anyone's words who may open the module: data.
      if (const auto holder = platform::FileLock::Holder(options::ModuleLockPath(owner)))
        state = QStringLiteral("in use by ") + platform::HolderQuoted(*holder);
    }
    // Only a free bridge with a known node is tested for read and write access. Only EACCES marks
    // it not permitted; other access() failures leave it free.
    if (state == u"free" && !bridge.node.isEmpty() &&
        access(QFile::encodeName(bridge.node).constData(), R_OK | W_OK) != 0 && errno == EACCES)
      state =
          QStringLiteral("not permitted") +
          (bridge.group.isEmpty() ? QString() : QStringLiteral(" (group %1)").arg(bridge.group));
    // Empty fields print as "-". The state is always filled, so it never shows a dash.
    lines << QStringList{OrDash(bridge.serialNumber),
                         OrDash(bridge.portPath),
                         OrDash(bridge.description),
                         OrDash(bridge.node),
                         OrDash(module),
                         state}
                 .join(u'\t');
  }
  return lines;
}

}  // namespace app
