#include "controller/Readings.h"

#include "controller/ControllerWindow.h"
#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/SysUtils.h"

namespace {

constexpr double kOpenSensor = 999.0;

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

// Asks sensor 1 or 2 for its temperature ("*X01" or "#X01"), cuts the field
// out of the reply, shows it on that sensor's label and returns its value.
// A reply that does not begin with "X" gives the field in LastReading; a
// usable one replaces it. Raises platform::EOverflow, with the label as it
// was, for a field beyond the range of a double. Waits 200 ms and the read.
double ReadSensor(int sensor) {
  WriteFrame(sensor == 1 ? "*X01" : "#X01");
  WaitPumping(200);
  const uint32_t received = LinkRead(9);
  QString reply = ReplyText(8);
  // A negative reading of sensor 1 is one character longer. Sensor 2's is
  // five characters even below zero: the module's layout for channel 2
  // (reasons not documented), so that -100.5 reads as -100.0 there.
  const bool longField = sensor == 1 && ReplyChar(reply, 4) == u'-';
  if (longField) reply[8] = QChar(LinkInBuffer[8]);

  QString field = LastReading;
  if (UsableReply()) {
    field = longField ? ReplyField(reply, 4, 9) : ReplyField(reply, 4, 8);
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
  if (sensor == 1) {
    TheControllerWindow().ShowSensor1(Shown(text, received, Sensor1Silent));
  } else {
    TheControllerWindow().ShowSensor2(Shown(text, received, Sensor2Silent));
  }
  return value;
}

}  // namespace

QString FormatReading(double celsius) {
  return platform::FormatFixed1(celsius) + QStringLiteral("\u00B0C");
}

double ReadSensor1() {
  ExchangeScope exchange;
  Purge();
  const double value = ReadSensor(1);
  if (DualSensor) ReadSensor2();
  Purge();
  exchange.End();
  return value;
}

double ReadSensor2() {
  return ReadSensor(2);
}

void ProbeSecondSensor() {
  ExchangeScope exchange;
  Purge();
  WriteFrame("#X01");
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
