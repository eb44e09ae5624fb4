/*
 * Forwards the controller's readings, set points and module losses to the alarm engine. It splits
 * each sensor state into whether the reading was whole and whether it carries a temperature.
 */
#include "app/AlarmFeed.h"

void AlarmFeed::OnReading(const SensorReading& reading) {
  // An Open sensor still counts as a whole reading, so it keeps the module from counting as lost,
  // but it carries no temperature for the value alarms.
  const bool whole =
      reading.state == SensorReading::Reading || reading.state == SensorReading::Open;
  const std::optional<double> celsius =
      reading.state == SensorReading::Reading ? reading.celsius : std::nullopt;
  engine_.OnReading(reading.sensor, celsius, whole, reading.wallMs);
}

void AlarmFeed::OnReadingsEnd(ReadingPurpose /*purpose*/, int64_t wallMs) {
  engine_.Advance(wallMs);
}

void AlarmFeed::OnSetPoint(double celsius, bool reached, int64_t wallMs) {
  // Every Set is first reported as an operator Set, whether or not it reached the module.
  engine_.OnOperatorSet(wallMs);
  if (reached) {
    engine_.OnSetPointSent(celsius, wallMs);
  } else {
    engine_.OnSetPointNotReached(wallMs);
  }
}

void AlarmFeed::OnModuleLost(int64_t wallMs) {
  engine_.OnModuleLost(wallMs);
}

void AlarmFeed::OnModuleBack(int64_t wallMs) {
  engine_.OnModuleBack(wallMs);
}
