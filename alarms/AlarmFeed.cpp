/*
 * Adapts controller events into alarm engine calls, translating each reading's state into a value
 * and a wholeness flag, and passing each event's wall time through.
 */
#include "alarms/AlarmFeed.h"

namespace alarms {

void AlarmFeed::OnReading(const controller::SensorReading& reading) {
  // An open sensor counts as a whole reply, so it keeps the module alive but gives no value.
  const bool whole = reading.state == controller::SensorReading::Reading ||
                     reading.state == controller::SensorReading::Open;
  const std::optional<double> celsius =
      reading.state == controller::SensorReading::Reading ? reading.celsius : std::nullopt;
  engine_.OnReading(reading.sensor, celsius, whole, reading.wallMs);
}

void AlarmFeed::OnReadingsEnd(controller::ReadingPurpose /*purpose*/, int64_t wallMs) {
  engine_.Advance(wallMs);
}

void AlarmFeed::OnSetPoint(double celsius, bool written, int64_t wallMs,
                           const controller::SetAsker&) {
  // Called before the outcome, so an unsent set point still ends Back and then raises set not
  // reached.
  engine_.OnOperatorSet(wallMs);
  if (written) {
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

}  // namespace alarms
