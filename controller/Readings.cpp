#include "controller/Readings.h"

#include "controller/ControllerWindow.h"
#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/SysUtils.h"

namespace {

const QString kOpenText = QStringLiteral("OPEN");

// A temperature field as the module writes it: blanks or a "-", digits,
// ".", one digit. Sensor 2's negative field is cut to five characters by
// the module's layout for channel 2 (reasons not documented), so there the
// digit after the "." may be missing: -100.5 reads as -100.0.
bool IsTemperatureField(const QString& field, bool decimalMayBeCut) {
  int i = 0;
  const int n = field.size();
  if (i < n && field[i] == u'-') {
    ++i;
  } else {
    while (i < n && field[i] == u' ') ++i;
    decimalMayBeCut = false;
  }
  const int firstDigit = i;
  while (i < n && field[i].unicode() >= u'0' && field[i].unicode() <= u'9') ++i;
  if (i == firstDigit || i >= n || field[i] != u'.') return false;
  ++i;
  if (i == n) return decimalMayBeCut;
  return i + 1 == n && field[i].unicode() >= u'0' && field[i].unicode() <= u'9';
}

// Asks sensor 1 or 2 for its temperature ("*X01" or "#X01"), judges the
// bytes this read brought, shows what the sensor's label should and returns
// this read's value. Waits for the reply and the read.
double ReadSensor(int sensor) {
  WriteFrame(sensor == 1 ? "*X01" : "#X01");
  WaitPumping(200);
  const uint32_t received = LinkRead(9);
  const TemperatureReply reply = JudgeTemperatureReply(sensor, LinkInBuffer, received);

  // The last whole reading may stand in for one reply that is not whole, so
  // one noisy reply does not flicker; it is given up once used or once
  // nothing came, so only a whole reply brings a number back.
  QString& held = HeldReading[sensor - 1];
  QString text;
  switch (reply.kind) {
    case TemperatureReply::Reading:
      text = held = FormatReading(reply.value);
      break;
    case TemperatureReply::Open:
      text = held = kOpenText;
      break;
    case TemperatureReply::NotWhole:
      text = held.isEmpty() ? kNoReadingText : held;
      held.clear();
      break;
    case TemperatureReply::NoReply:
      text = kNoReadingText;
      held.clear();
      break;
  }
  if (sensor == 1) {
    TheControllerWindow().ShowSensor1(text);
  } else {
    TheControllerWindow().ShowSensor2(text);
  }
  return reply.value;
}

}  // namespace

TemperatureReply JudgeTemperatureReply(int sensor, const uint8_t* bytes, uint32_t received) {
  if (received == 0) return {TemperatureReply::NoReply, kNoReadingValue};
  const TemperatureReply notWhole{TemperatureReply::NotWhole, kNoReadingValue};
  // Positions 1 to 4 are the "X", two bytes not examined and the field's
  // first character.
  if (bytes[0] != 'X' || received < 4) return notWhole;
  if (bytes[3] == '?') return {TemperatureReply::Open, kOpenSensorValue};
  const bool longField = sensor == 1 && bytes[3] == '-';
  const uint32_t fieldEnd = longField ? 9 : 8;
  if (received < fieldEnd) return notWhole;
  QString field;
  for (uint32_t i = 3; i < fieldEnd; ++i) field += QChar(bytes[i]);
  if (!IsTemperatureField(field, sensor == 2)) return notWhole;
  return {TemperatureReply::Reading, DecToFloat(field)};
}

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
