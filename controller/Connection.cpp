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

  if (link_.OpenBySerialNumber(QString::fromLatin1(kModuleSerialNumber)) != FT_OK) {
    state_.demoMode = true;
    context_.boxes.ShowMessage(QStringLiteral(
        "Temperature Controller Module not found. Check USB connection and restart"));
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
