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

// What a sensor's label shows: the reading, unless this read got nothing at
// all or the sensor has been silent and no usable reply has come since. A
// stale buffer or a garbled first reply after an outage must not bring an
// old value back as if it were live.
QString Shown(const QString& reading, uint32_t received, bool& silent) {
  if (received == 0) {
    silent = true;
  } else if (UsableReply()) {
    silent = false;
  }
  return silent ? kNoReadingText : reading;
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
  const uint32_t received = LinkRead(9);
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
  QString text;
  if (ReplyChar(reply, 4) == u'?') {
    value = kOpenSensor;
    text = QStringLiteral("OPEN");
  } else {
    value = DecToFloat(field);
    text = FormatReading(value);
  }
  TheControllerWindow().ShowSensor1(Shown(text, received, Sensor1Silent));

  if (DualSensor) ReadSensor2();
  Purge();
  exchange.End();
  return value;
}

double ReadSensor2() {
  LinkWrite(PutFrame("#X01"));
  WaitPumping(200);
  const uint32_t received = LinkRead(9);
  const QString reply = ReplyText(8);

  QString field = LastReading;
  if (UsableReply()) {
    // Five characters even below zero, where sensor 1's field takes six:
    // the module's layout for channel 2 (reasons not documented), so that
    // -100.5 reads as -100.0 here.
    field = ReplyField(reply, 4, 8);
    LastReading = field;
  }
  if (ReplyChar(reply, 4) == u'?') {
    TheControllerWindow().ShowSensor2(Shown(QStringLiteral("OPEN"), received, Sensor2Silent));
    return kOpenSensor;
  }
  const double value = DecToFloat(field);
  TheControllerWindow().ShowSensor2(Shown(FormatReading(value), received, Sensor2Silent));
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
