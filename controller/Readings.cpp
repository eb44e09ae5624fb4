#include "controller/Readings.h"

#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"
#include "platform/Context.h"
#include "platform/Texts.h"

namespace controller {

namespace {

constexpr QLatin1StringView kOpenText("OPEN");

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

}  // namespace

TemperatureReply JudgeTemperatureReply(int sensor, const uint8_t* bytes, uint32_t received) {
  using namespace protocol;
  if (received == 0) return {TemperatureReply::NoReply, kNoReadingValue};
  const TemperatureReply notWhole{TemperatureReply::NotWhole, kNoReadingValue};
  if (bytes[0] != kReplyMark || received <= kFieldStart) return notWhole;
  if (bytes[kFieldStart] == kOpenMark) return {TemperatureReply::Open, kOpenSensorValue};
  const uint32_t fieldEnd = sensor == 1 && bytes[kFieldStart] == '-' ? kLongFieldEnd : kFieldEnd;
  if (received < fieldEnd) return notWhole;
  QString field;
  for (uint32_t i = kFieldStart; i < fieldEnd; ++i) field += QChar(bytes[i]);
  if (!IsTemperatureField(field, sensor == 2)) return notWhole;
  return {TemperatureReply::Reading, DecToFloat(field)};
}

QString FormatReading(double celsius) {
  return platform::FormatFixed1(celsius) + QStringLiteral("\u00B0C");
}

double Controller::ReadSensors(ReadingPurpose purpose) {
  Exchange exchange(*this);
  Purge();
  const double value = ReadSensor(1);
  if (state_.dualSensor) ReadSensor(2);
  Purge();
  Tell([&](ControllerListener& l) { l.OnReadingsEnd(purpose, WallMs()); });
  exchange.End();
  return value;
}

double Controller::ReadSensor(int sensor) {
  WriteFrame(sensor == 1 ? "*X01" : "#X01");
  Wait(protocol::kReadingWaitMs);
  const uint32_t received = link_.Read(protocol::kReadingReplyBytes);
  const TemperatureReply reply = JudgeTemperatureReply(sensor, link_.InBuffer(), received);

  // The last whole reading may stand in for one reply that is not whole, so
  // one noisy reply does not flicker; it is given up once used or once
  // nothing came, so only a whole reply brings a number back.
  QString& held = state_.held[sensor - 1];
  SensorReading reading{sensor, SensorReading::NoReply, std::nullopt, received != 0, {}, WallMs()};
  switch (reply.kind) {
    case TemperatureReply::Reading:
      reading.state = SensorReading::Reading;
      reading.celsius = reply.value;
      reading.shown = held = FormatReading(reply.value);
      break;
    case TemperatureReply::Open:
      reading.state = SensorReading::Open;
      reading.shown = held = kOpenText;
      break;
    case TemperatureReply::NotWhole:
      reading.state = held.isEmpty() ? SensorReading::NoReply : SensorReading::Held;
      reading.shown = held.isEmpty() ? QString(kNoReadingText) : held;
      held.clear();
      break;
    case TemperatureReply::NoReply:
      reading.shown = kNoReadingText;
      held.clear();
      break;
  }
  Tell([&](ControllerListener& l) { l.OnReading(reading); });
  if (sensor == 1) NoteSensorShown(reading);
  return reply.value;
}

void Controller::NoteSensorShown(const SensorReading& reading) {
  const bool whole =
      reading.state == SensorReading::Reading || reading.state == SensorReading::Open;
  if (whole) {
    hadReading_ = true;
    if (lost_) {
      lost_ = false;
      Tell([&](ControllerListener& l) { l.OnModuleBack(reading.wallMs); });
    }
  } else if (reading.state == SensorReading::NoReply && hadReading_ && !lost_) {
    lost_ = true;
    Tell([&](ControllerListener& l) { l.OnModuleLost(reading.wallMs); });
  }
}

void Controller::ProbeSecondSensor() {
  Exchange exchange(*this);
  Purge();
  WriteFrame("#X01");
  Wait(protocol::kProbeWaitMs);
  link_.GetQueueStatus();
  if (link_.RxCount() < protocol::kProbeAnswerBytes) {
    state_.dualSensor = false;
  } else {
    state_.dualSensor = true;
    Tell([](ControllerListener& l) { l.OnSecondSensor(); });
  }
  Purge();
  exchange.End();
}

}  // namespace controller
