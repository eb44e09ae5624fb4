#include "controller/Readings.h"

#include "controller/ControllerWindow.h"
#include "controller/Exchange.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/SysUtils.h"

namespace {

constexpr double kOpenSensor = 999.0;

void Purge() {
  LinkPurgeTx();
  LinkPurgeRx();
}

bool UsableReply() {
  return LinkInBuffer[0] == 'X';
}

}  // namespace

QString FormatReading(double celsius) {
  return platform::FormatFixed1(celsius) + QStringLiteral("\u00B0C");
}

double ReadSensor1() {
  ExchangeScope exchange;
  Purge();
  LinkWrite(PutFrame("*X01"));
  WaitPumping(200);
  LinkRead(9);
  QString reply = ReplyText(8);
  // A negative reading of sensor 1 is one character longer.
  const bool negative = ReplyChar(reply, 4) == u'-';
  if (negative) reply[8] = QChar(LinkInBuffer[8]);

  QString field = LastReading;
  if (UsableReply()) {
    field = negative ? ReplyField(reply, 4, 9) : ReplyField(reply, 4, 8);
    LastReading = field;
  }
  double value;
  if (ReplyChar(reply, 4) == u'?') {
    value = kOpenSensor;
    TheControllerWindow().ShowSensor1(QStringLiteral("OPEN"));
  } else {
    value = DecToFloat(field);
    TheControllerWindow().ShowSensor1(FormatReading(value));
  }

  if (DualSensor) ReadSensor2();
  Purge();
  exchange.End();
  return value;
}

double ReadSensor2() {
  LinkWrite(PutFrame("#X01"));
  WaitPumping(200);
  LinkRead(9);
  const QString reply = ReplyText(8);

  QString field = LastReading;
  if (UsableReply()) {
    field = ReplyField(reply, 4, 8);
    LastReading = field;
  }
  if (ReplyChar(reply, 4) == u'?') {
    TheControllerWindow().ShowSensor2(QStringLiteral("OPEN"));
    return kOpenSensor;
  }
  const double value = DecToFloat(field);
  TheControllerWindow().ShowSensor2(FormatReading(value));
  return value;
}

void ProbeSecondSensor() {
  ExchangeScope exchange;
  Purge();
  LinkWrite(PutFrame("#X01"));
  WaitPumping(350);
  LinkGetQueueStatus();
  if (LinkRxCount < 5) {
    DualSensor = false;
  } else {
    DualSensor = true;
    TheControllerWindow().ShowSecondSensor();
  }
  Purge();
  exchange.End();
}
