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

void Controller::Connect() {
  link_.CountDevices();
  if (link_.DeviceCount() != 0) {
    link_.ReadDescription(0);
    const QString description = AsciiUpper(link_.DeviceDescription());
    state_.heatCoolModel = description.contains(AsciiUpper(QStringLiteral("heat"))) &&
                           description.contains(AsciiUpper(QStringLiteral("cool")));
    // The heat-and-cool model's caption ends in a full stop.
    const QString caption = kCaptionPrefix + link_.DeviceDescription() +
                            (state_.heatCoolModel ? QStringLiteral(".") : QString());
    Tell([&](ControllerListener& l) { l.OnCaption(caption); });
  }

  const QString serial = QString::fromLatin1(kModuleSerialNumber);
  const FT_STATUS opened = link_.OpenBySerialNumber(serial);
  if (opened != FT_OK) {
    state_.demoMode = true;
    context_.boxes.ShowMessage(NotOpenedText(opened, serial));
    Tell([](ControllerListener& l) { l.OnCaption(kCaptionPrefix + QStringLiteral("DEMO MODE")); });
    Tell([&](ControllerListener& l) { l.OnDemoMode(WallMs()); });
    return;
  }

  link_.SetFlowControl(FT_FLOW_NONE);
  link_.SetDataCharacteristics(protocol::kWordLength, FT_STOP_BITS_1, FT_PARITY_NONE);
  link_.SetBaudRate(protocol::kBaudRate);
  link_.PurgeRx();
  link_.PurgeTx();
  link_.SetTimeouts(protocol::kLinkTimeoutMs, protocol::kLinkTimeoutMs);
}

}  // namespace controller
