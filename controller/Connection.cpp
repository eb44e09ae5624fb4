// Finding and opening the module at start.
#include "controller/Controller.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"
#include "platform/Context.h"

namespace controller {

namespace {

constexpr QLatin1StringView kCaptionPrefix("Quorvin    ");
// The box's first line for a module that is not there.
constexpr QLatin1StringView kNotFound(
    "Temperature Controller Module not found. Check USB connection and restart");

// Upper case of the ASCII letters only; every other character stays.
QString AsciiUpper(QString text) {
  for (QChar& c : text)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  return text;
}

}  // namespace

QString Controller::NotOpenedText(uint32_t status, const QString& serial) {
  QString cause;
  QString remedy;
  if (status == FT_DEVICE_NOT_FOUND) {
    cause = kNotFound;
    remedy = QStringLiteral("No USB bridge with the serial number %1 is plugged in.").arg(serial);
    // Without the group the module would not open once plugged in either:
    // better said now than after the next restart.
    const QString missing = context_.system.MissingSerialGroup();
    if (!missing.isEmpty()) {
      remedy += QStringLiteral(
                    "\r\rYou are not in the group %1, which owns the serial ports, so Quorvin "
                    "could not open the module even when plugged in. Add yourself to %1 (sudo "
                    "adduser $USER %1), then log in again after adding yourself.")
                    .arg(missing);
    }
    return cause + QStringLiteral("\r\r") + remedy;
  }

  if (status != FT_DEVICE_ACCESS_DENIED && status != FT_DEVICE_IN_USE &&
      status != FT_DEVICE_NOT_OPENED) {
    // A cause the driver does not name: the words for a module not there.
    return kNotFound;
  }
  // Only a refused open asks the driver for the port's node and group: the
  // other causes name no remedy that needs them, and keep the driver calls
  // of a failed open as they were.
  QString node;
  QString group;
  const bool named = status == FT_DEVICE_ACCESS_DENIED &&
                     link_.DeviceNode(serial, node, group) == FT_OK && !node.isEmpty();
  remedy = named ? QStringLiteral("The bridge is plugged in as %1").arg(node)
                 : QStringLiteral("The bridge is plugged in");
  if (status == FT_DEVICE_ACCESS_DENIED) {
    cause = QStringLiteral("Temperature Controller Module found, but you may not open it");
    remedy += named && !group.isEmpty()
                  ? QStringLiteral(
                        ", which belongs to the group %1. Add yourself to %1 (sudo "
                        "adduser $USER %1), then log in again after adding yourself.")
                        .arg(group)
                  : QStringLiteral(
                        ". Add yourself to the group that owns its port (usually "
                        "dialout), then log in again after adding yourself.");
  } else if (status == FT_DEVICE_IN_USE) {
    cause = QStringLiteral("Temperature Controller Module found, but another program is using it");
    remedy += QStringLiteral(
        ". Close the program that holds it (another copy of Quorvin?), then restart.");
  } else {
    cause = QStringLiteral("Temperature Controller Module found, but its port would not open");
    remedy += QStringLiteral(". Unplug it, plug it in again, then restart.");
  }
  return cause + QStringLiteral("\r\r") + remedy;
}

void Controller::ShowModel(const QString& description) {
  const QString upper = AsciiUpper(description);
  state_.heatCoolModel = upper.contains(AsciiUpper(QStringLiteral("heat"))) &&
                         upper.contains(AsciiUpper(QStringLiteral("cool")));
  // The heat-and-cool model's caption ends in a full stop.
  const QString caption =
      kCaptionPrefix + description + (state_.heatCoolModel ? QStringLiteral(".") : QString());
  Tell([&](ControllerListener& l) { l.OnCaption(caption); });
}

void Controller::EnterDemoMode(const QString& box) {
  state_.demoMode = true;
  context_.boxes.ShowMessage(box);
  Tell([](ControllerListener& l) { l.OnCaption(kCaptionPrefix + QStringLiteral("DEMO MODE")); });
  Tell([&](ControllerListener& l) { l.OnDemoMode(WallMs()); });
}

QString Controller::WhereText(const ModuleAddress& address) {
  const QString serial =
      address.Named() ? address.serial : QString::fromLatin1(kModuleSerialNumber);
  QString where;
  if (!serial.isEmpty()) where = QStringLiteral("the serial number %1").arg(serial);
  if (!address.port.isEmpty())
    where += (where.isEmpty() ? QString() : QStringLiteral(" ")) +
             QStringLiteral("in the USB port %1").arg(address.port);
  return where;
}

void Controller::Connect(const ModuleAddress& address) {
  if (!address.heldBy.isEmpty()) {
    EnterDemoMode(QStringLiteral("Temperature Controller Module in use by %1\r\rQuorvin runs each "
                                 "module once. Close that copy first (quorvinctl can reach a "
                                 "service), then restart.")
                      .arg(address.heldBy));
    return;
  }
  link_.CountDevices();
  if (address.Named()) {
    ConnectListed(address);
    return;
  }
  // The default module: with more than one bridge, or ports to keep off,
  // the bridges that could be it are looked at first. Twins are never
  // opened; one outside the other modules' ports is opened by its port.
  QString port;
  if (link_.DeviceCount() > 1 || !address.portsOfOthers.isEmpty()) {
    std::vector<ListedBridge> bridges;
    if (DeviceLink::ListSerialsAndPorts(bridges) == FT_OK) {
      const std::vector<const ListedBridge*> matches = Matches(bridges, address);
      if (matches.size() > 1) {
        if (link_.DeviceCount() != 0 && link_.ReadDescription(0) == FT_OK)
          ShowModel(link_.DeviceDescription());
        EnterDemoMode(TwinsText(matches, address));
        return;
      }
      if (!address.portsOfOthers.isEmpty()) {
        if (matches.empty()) {
          EnterDemoMode(NotFoundText(address));
          return;
        }
        port = matches.front()->portPath;
      }
    }
  }
  if (link_.DeviceCount() != 0) {
    link_.ReadDescription(0);
    ShowModel(link_.DeviceDescription());
  }

  const QString serial = QString::fromLatin1(kModuleSerialNumber);
  const FT_STATUS opened =
      port.isEmpty() ? link_.OpenBySerialNumber(serial) : link_.OpenByPort(port, serial);
  if (opened != FT_OK) {
    EnterDemoMode(NotOpenedText(opened, serial));
    return;
  }
  SetUpPort();
}

std::vector<const ListedBridge*> Controller::Matches(const std::vector<ListedBridge>& bridges,
                                                     const ModuleAddress& address) {
  const QString serial =
      address.Named() ? address.serial : QString::fromLatin1(kModuleSerialNumber);
  std::vector<const ListedBridge*> matches;
  for (const ListedBridge& bridge : bridges) {
    if (!bridge.portPath.isEmpty() && address.portsOfOthers.contains(bridge.portPath)) continue;
    if (!address.port.isEmpty() && bridge.portPath != address.port) continue;
    if (!serial.isEmpty() && bridge.serialNumber != serial) continue;
    matches.push_back(&bridge);
  }
  return matches;
}

QString Controller::TwinsText(const std::vector<const ListedBridge*>& matches,
                              const ModuleAddress& address) {
  QStringList ports;
  for (const ListedBridge* bridge : matches)
    ports << (bridge->portPath.isEmpty() ? QStringLiteral("(a port the driver cannot name)")
                                         : bridge->portPath);
  return QStringLiteral(
             "Temperature Controller Module found twice: bridges with %1 are plugged "
             "into the USB ports %2\r\rQuorvin opens neither, as it cannot tell which "
             "is the module. Name each module by its port in the settings "
             "([module.NAME] with port=) and start it with --module NAME.")
      .arg(WhereText(address), ports.join(QStringLiteral(", ")));
}

QString Controller::NotFoundText(const ModuleAddress& address) {
  // A module named by its port alone has no serial number to name.
  const bool portOnly = address.Named() && address.serial.isEmpty() && !address.port.isEmpty();
  const QString missing =
      portOnly ? QStringLiteral("No USB bridge is plugged into the USB port %1").arg(address.port)
               : QStringLiteral("No USB bridge with %1 is plugged in").arg(WhereText(address));
  return QStringLiteral("%1\r\r%2%3.")
      .arg(QLatin1String(kNotFound), missing,
           address.portsOfOthers.isEmpty()
               ? QString()
               : QStringLiteral(" outside the ports other modules' settings name (%1)")
                     .arg(address.portsOfOthers.join(QStringLiteral(", "))));
}

void Controller::ConnectListed(const ModuleAddress& address) {
  std::vector<ListedBridge> bridges;
  DeviceLink::ListBridges(bridges);
  const std::vector<const ListedBridge*> matches = Matches(bridges, address);
  if (matches.size() > 1) {
    EnterDemoMode(TwinsText(matches, address));
    return;
  }
  if (matches.empty()) {
    EnterDemoMode(NotFoundText(address));
    return;
  }
  // Its own bridge's model and caption, whatever is listed first.
  const ListedBridge& bridge = *matches.front();
  ShowModel(bridge.description);
  // By its port, so that a replug takes back only the bridge in that port;
  // by serial number where the library cannot name ports.
  const FT_STATUS opened = bridge.portPath.isEmpty()
                               ? link_.OpenBySerialNumber(bridge.serialNumber)
                               : link_.OpenByPort(bridge.portPath, address.serial);
  if (opened != FT_OK) {
    EnterDemoMode(NotOpenedText(opened, bridge.serialNumber));
    return;
  }
  SetUpPort();
}

void Controller::SetUpPort() {
  link_.SetFlowControl(FT_FLOW_NONE);
  link_.SetDataCharacteristics(protocol::kWordLength, FT_STOP_BITS_1, FT_PARITY_NONE);
  link_.SetBaudRate(protocol::kBaudRate);
  link_.PurgeRx();
  link_.PurgeTx();
  link_.SetTimeouts(protocol::kLinkTimeoutMs, protocol::kLinkTimeoutMs);
}

}  // namespace controller
