#include "controller/Connection.h"

#include "controller/ControllerWindow.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/Dialogs.h"

namespace {

const QString kCaptionPrefix = QStringLiteral("Quorvin    ");

// Upper case of the ASCII letters only; every other character stays.
QString AsciiUpper(QString text) {
  for (QChar& c : text)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  return text;
}

}  // namespace

void ConnectController() {
  GetFTDeviceCount();
  if (LinkDeviceCount != 0) {
    GetFTDeviceDescription(0);
    const QString description = AsciiUpper(LinkDeviceDescription);
    if (description.contains(AsciiUpper(QStringLiteral("heat"))) &&
        description.contains(AsciiUpper(QStringLiteral("cool")))) {
      HeatCoolModel = true;
      TheControllerWindow().SetCaption(kCaptionPrefix + LinkDeviceDescription + u'.');
    } else {
      TheControllerWindow().SetCaption(kCaptionPrefix + LinkDeviceDescription);
      HeatCoolModel = false;
    }
  }

  if (Open_USB_Device_By_Serial_Number(kModuleSerialNumber) != FT_OK) {
    DemoMode = true;
    platform::ShowMessage(QStringLiteral(
        "Temperature Controller Module not found. Check USB connection and restart"));
    TheControllerWindow().SetCaption(kCaptionPrefix + QStringLiteral("DEMO MODE"));
    return;
  }

  LinkFlowControl = 0;
  LinkSetFlowControl();
  LinkWordLength = 8;
  LinkStopBits = 0;
  LinkParity = 0;
  LinkSetDataCharacteristics();
  LinkBaudRate = 9600;
  LinkSetBaudRate();
  LinkPurgeRx();
  LinkPurgeTx();
  LinkSetTimeouts(200, 200);
}
