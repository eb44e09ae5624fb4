// Finding and opening the module at start.
#include "controller/Controller.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"
#include "platform/Context.h"

namespace {

constexpr QLatin1StringView kCaptionPrefix("Quorvin    ");

// Upper case of the ASCII letters only; every other character stays.
QString AsciiUpper(QString text) {
  for (QChar& c : text)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  return text;
}

}  // namespace

QString Controller::WhyNotOpened(uint32_t status, const QString& serial) {
  switch (status) {
    case FT_DEVICE_NOT_FOUND:
      return QStringLiteral("\r\rNo USB bridge with the serial number %1 is plugged in.").arg(serial);
    case FT_DEVICE_ACCESS_DENIED: {
      QString node;
      QString group;
      if (link_.DeviceNode(serial, node, group) != FT_OK || group.isEmpty())
        return QStringLiteral(
            "\r\rThe bridge is plugged in, but you may not open it. Add yourself to the group "
            "that owns its port (usually dialout), then log in again after adding yourself.");
      return QStringLiteral(
                 "\r\rThe bridge is plugged in as %1, but you may not open it: it belongs to the "
                 "group %2. Add yourself to %2 (sudo adduser $USER %2), then log in again after "
                 "adding yourself.")
          .arg(node, group);
    }
    case FT_DEVICE_IN_USE:
      return QStringLiteral(
          "\r\rThe bridge is plugged in, but another program is using it (another copy of "
          "Quorvin?). Close that program, then restart.");
    default:
      return QString();
  }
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
    context_.boxes.ShowMessage(
        QStringLiteral("Temperature Controller Module not found. Check USB connection and restart") +
        WhyNotOpened(opened, serial));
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
