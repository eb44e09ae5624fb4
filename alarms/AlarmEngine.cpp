/*
 * Turns timestamped inputs into raise, clear and acknowledge events over a grid of slots, one per
 * kind and sensor index, sent synchronously to every listener. OnReading runs JudgeLost,
 * JudgeValue and JudgeReach in that order. Advance runs only the two judges that depend on time,
 * and NextDueMs predicts when they would next act. Each entry point passes its time through Clamp
 * first, so spans are measured on a clock that never goes back.
 */
#include "alarms/AlarmEngine.h"

#include <algorithm>
#include <cmath>

namespace alarms {
namespace {

// Set points go out with one decimal; two that differ by less than half of
// it are the same set point.
constexpr double kSameSetPoint = 0.05;

// Every kind, so SetSettings can walk them; a kind missing here would keep its alarms after being
// turned off.
constexpr std::array<Kind, 8> kAllKinds{Kind::Deviation, Kind::BandNotReached, Kind::LimitHigh,
                                        Kind::LimitLow,  Kind::Lost,           Kind::SetNotReached,
                                        Kind::Back,      Kind::ProgramGuard};

}  // namespace

AlarmEngine::AlarmEngine(const AlarmSettings& settings) : settings_(settings) {}

// A null pointer is ignored too, so Emit never calls through one.
void AlarmEngine::AddListener(AlarmListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void AlarmEngine::RemoveListener(AlarmListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// The sensor must stay from 0 to kSensors; std::array's operator[] does not check.
AlarmEngine::Slot& AlarmEngine::SlotOf(Kind kind, int sensor) {
  return slots_[static_cast<size_t>(kind)][static_cast<size_t>(sensor)];
}

const AlarmEngine::Slot& AlarmEngine::SlotOf(Kind kind, int sensor) const {
  return slots_[static_cast<size_t>(kind)][static_cast<size_t>(sensor)];
}

bool AlarmEngine::KindOn(Kind kind) const {
  // A program's guard is the program's own: on whatever the settings say.
  if (kind == Kind::ProgramGuard) return true;
  // With the master switch off, every kind but the program guard is off.
  if (!settings_.enabled) return false;
  switch (kind) {
    case Kind::Deviation:
      return settings_.deviation;
    case Kind::BandNotReached:
      return settings_.bandNotReached;
    case Kind::LimitHigh:
      // A limit is on exactly when its temperature is set; JudgeValue dereferences it only after
      // this check.
      return settings_.limitHighC.has_value();
    case Kind::LimitLow:
      return settings_.limitLowC.has_value();
    case Kind::Lost:
      return settings_.lost;
    case Kind::SetNotReached:
      return settings_.setNotReached;
    case Kind::Back:
      return settings_.back;
    case Kind::ProgramGuard:
      return true;
  }
  return false;
}

int64_t AlarmEngine::Clamp(int64_t timeMs) {
  // Times 1000, 900, 1200 give 1000, 1000, 1200.
  lastMs_ = std::max(lastMs_, timeMs);
  return lastMs_;
}

void AlarmEngine::SetSettings(const AlarmSettings& settings, int64_t nowMs) {
  const int64_t t = Clamp(nowMs);
  settings_ = settings;
  for (Kind kind : kAllKinds) {
    // Only kinds that are now off are touched; kinds still on keep their spans and alarms across
    // the change.
    if (KindOn(kind)) continue;
    for (int sensor = 0; sensor <= kSensors; ++sensor) {
      // Clear before the reset, so the event still carries the alarm's reference; emptying the
      // slot makes the spans restart if the kind comes back on.
      if (SlotOf(kind, sensor).active) Clear(kind, sensor, t);
      SlotOf(kind, sensor) = Slot{};
    }
  }
}

void AlarmEngine::Emit(const AlarmEvent& event) {
  // A copy, so that a listener that removes itself does not upset the loop.
  const std::vector<AlarmListener*> listeners = listeners_;
  for (AlarmListener* listener : listeners) listener->OnAlarmEvent(event);
}

void AlarmEngine::Raise(Kind kind, int sensor, int64_t timeMs, std::optional<double> celsius,
                        std::optional<double> reference) {
  Slot& slot = SlotOf(kind, sensor);
  slot.active = true;
  // A fresh alarm starts unacknowledged, so a re-raised alarm needs a new acknowledgement.
  slot.alarm = ActiveAlarm{kind, sensor, timeMs, false, celsius, reference};
  Emit(AlarmEvent{EventType::Raise, kind, sensor, timeMs, celsius, reference, {}});
}

void AlarmEngine::Clear(Kind kind, int sensor, int64_t timeMs, const QString& source) {
  Slot& slot = SlotOf(kind, sensor);
  // An inactive slot emits nothing, so callers may clear without checking first.
  if (!slot.active) return;
  slot.active = false;
  const std::optional<double> celsius =
      IsSensorKind(kind) ? sensors_[static_cast<size_t>(sensor)].lastCelsius : std::nullopt;
  Emit(AlarmEvent{EventType::Clear, kind, sensor, timeMs, celsius, slot.alarm.reference, source});
}

void AlarmEngine::Judge(Kind kind, int sensor, bool beyond, bool inside, int64_t holdMs,
                        int64_t timeMs, double celsius, std::optional<double> reference,
                        bool mayRaise) {
  Slot& slot = SlotOf(kind, sensor);
  Hold(slot.beyondSince, beyond, timeMs);
  Hold(slot.insideSince, inside, timeMs);
  // With holdMs 10000 and beyond readings at 0, 5000 and 10000, the span starts at 0 and the alarm
  // rises at 10000; one reading that is not beyond resets the span.
  if (!slot.active && mayRaise && slot.beyondSince && timeMs - *slot.beyondSince >= holdMs) {
    Raise(kind, sensor, timeMs, celsius, reference);
  } else if (slot.active && slot.insideSince && timeMs - *slot.insideSince >= settings_.clearMs) {
    Clear(kind, sensor, timeMs);
  }
}

// Keeps the start of an unbroken run: the first true call sets it, later true calls leave it
// alone, and any false call ends it.
void AlarmEngine::Hold(std::optional<int64_t>& since, bool holds, int64_t timeMs) {
  if (!holds) {
    since.reset();
  } else if (!since) {
    since = timeMs;
  }
}

void AlarmEngine::OnReading(int sensor, std::optional<double> celsius, bool whole, int64_t timeMs) {
  // Out-of-range sensors are dropped before they can move the clock or the lost timer.
  if (sensor < 1 || sensor > kSensors) return;
  const int64_t t = Clamp(timeMs);
  // The first reading starts the lost timer even if it is not whole.
  if (!firstReadingMs_) firstReadingMs_ = t;
  sensors_[static_cast<size_t>(sensor)].seen = true;
  if (whole) lastWholeMs_ = t;
  // One run of whole replies across all sensors; any reply that is not whole restarts Lost's
  // clearing span.
  Hold(SlotOf(Kind::Lost, kNoSensor).insideSince, whole, t);
  JudgeLost(t);
  // A value that is not whole, missing or not finite reaches no condition.
  if (whole && celsius && std::isfinite(*celsius)) JudgeValue(sensor, *celsius, t);
  // This runs after JudgeValue, so a reading that enters the band arms its sensor before the reach
  // time is judged.
  JudgeReach(t);
}

void AlarmEngine::JudgeValue(int sensor, double celsius, int64_t timeMs) {
  SensorTrack& track = sensors_[static_cast<size_t>(sensor)];
  track.lastCelsius = celsius;
  const double deadband = settings_.deadbandC;
  if (KindOn(Kind::LimitHigh)) {
    const double high = *settings_.limitHighC;
    Judge(Kind::LimitHigh, sensor, celsius > high, celsius <= high - deadband, settings_.holdMs,
          timeMs, celsius, high, true);
  }
  if (KindOn(Kind::LimitLow)) {
    const double low = *settings_.limitLowC;
    Judge(Kind::LimitLow, sensor, celsius < low, celsius >= low + deadband, settings_.holdMs,
          timeMs, celsius, low, true);
  }
  if (!setPoint_) return;

  const double off = std::fabs(celsius - *setPoint_);
  const bool beyond = off > settings_.bandC;
  // With set point 60, band 2 and deadband 0.5: 62.5 is beyond, 61.8 is neither (both spans end),
  // and 61.5 is inside.
  const bool inside = off <= settings_.bandC - deadband;
  if (!beyond) {
    // Arming needs only "not beyond", so a reading between the band edge and the deadband arms
    // too.
    track.armed = true;
    track.overdue = false;
  }
  Slot& reach = SlotOf(Kind::BandNotReached, sensor);
  if (track.overdue) {
    // The reach time passed while the module was lost: this first reading
    // since decides.
    track.overdue = false;
    if (KindOn(Kind::BandNotReached) && !reach.active) {
      Raise(Kind::BandNotReached, sensor, timeMs, celsius, setPoint_);
    }
  } else if (reach.active) {
    // With hold 0 and mayRaise false, this only clears an alarm raised elsewhere (by JudgeReach,
    // overdue or a program).
    Judge(Kind::BandNotReached, sensor, beyond, inside, 0, timeMs, celsius, setPoint_, false);
  }
  if (track.armed && KindOn(Kind::Deviation)) {
    // Deviation may not rise while band not reached is active, but its spans still move.
    Judge(Kind::Deviation, sensor, beyond, inside, settings_.holdMs, timeMs, celsius, setPoint_,
          !reach.active);
  }
}

bool AlarmEngine::ModuleSilent() const {
  // The time since the last whole reading is measured to the latest time seen.
  return controllerLost_ || (lastWholeMs_ && lastMs_ - *lastWholeMs_ >= settings_.lostAfterMs);
}

void AlarmEngine::JudgeLost(int64_t timeMs) {
  if (!KindOn(Kind::Lost) || !firstReadingMs_) return;
  Slot& slot = SlotOf(Kind::Lost, kNoSensor);
  const int64_t last = lastWholeMs_.value_or(*firstReadingMs_);
  // With lostAfterMs 5000 and the last whole reading at 10000, the first judge at or after 15000
  // raises.
  if (!slot.active && timeMs - last >= settings_.lostAfterMs) {
    // Whole readings before the loss do not count towards its clearing.
    slot.insideSince.reset();
    Raise(Kind::Lost, kNoSensor, timeMs, std::nullopt, std::nullopt);
  } else if (slot.active && slot.insideSince && timeMs - *slot.insideSince >= settings_.clearMs) {
    Clear(Kind::Lost, kNoSensor, timeMs);
  }
}

void AlarmEngine::JudgeReach(int64_t timeMs) {
  // Nothing is due before reachMs after the set point; for example, a set point at 20000 with
  // reachMs 60000 waits until 80000.
  if (!KindOn(Kind::BandNotReached) || !setPoint_ || timeMs - setPointMs_ < settings_.reachMs) {
    return;
  }
  for (int sensor = 1; sensor <= kSensors; ++sensor) {
    SensorTrack& track = sensors_[static_cast<size_t>(sensor)];
    Slot& slot = SlotOf(Kind::BandNotReached, sensor);
    // Skipped when the sensor was never read, has entered the band, is already waiting for the
    // module, or is already alarmed.
    if (!track.seen || track.armed || track.overdue || slot.active) continue;
    // While the module is silent the decision is handed to JudgeValue's overdue branch at the next
    // value.
    if (ModuleSilent()) {
      track.overdue = true;
      continue;
    }
    Raise(Kind::BandNotReached, sensor, timeMs, track.lastCelsius, setPoint_);
  }
}

void AlarmEngine::OnSetPointSent(double celsius, int64_t timeMs) {
  const int64_t t = Clamp(timeMs);
  // Even a repeated set point ends these two module-wide alarms.
  Clear(Kind::SetNotReached, kNoSensor, t);
  Clear(Kind::Back, kNoSensor, t);
  // 60.0 then 60.04 counts as the same set point and keeps tracks and spans; 60.1 starts afresh.
  if (setPoint_ && std::fabs(*setPoint_ - celsius) < kSameSetPoint) return;
  setPoint_ = celsius;
  setPointMs_ = t;
  for (int sensor = 1; sensor <= kSensors; ++sensor) {
    SensorTrack& track = sensors_[static_cast<size_t>(sensor)];
    track.armed = false;
    track.overdue = false;
    for (Kind kind : {Kind::Deviation, Kind::BandNotReached}) {
      Clear(kind, sensor, t);
      // Cleared and then emptied, so both kinds start their spans from the new set point.
      SlotOf(kind, sensor) = Slot{};
    }
  }
}

void AlarmEngine::OnSetPointNotReached(int64_t timeMs) {
  const int64_t t = Clamp(timeMs);
  if (KindOn(Kind::SetNotReached) && !SlotOf(Kind::SetNotReached, kNoSensor).active) {
    Raise(Kind::SetNotReached, kNoSensor, t, std::nullopt, std::nullopt);
  }
}

void AlarmEngine::OnModuleLost(int64_t timeMs) {
  // Only a flag for ModuleSilent and OnModuleBack; the Lost alarm itself comes from reading times.
  Clamp(timeMs);
  controllerLost_ = true;
}

void AlarmEngine::OnModuleBack(int64_t timeMs) {
  const int64_t t = Clamp(timeMs);
  // A back report with no earlier loss report raises nothing.
  if (!controllerLost_) return;
  controllerLost_ = false;
  if (KindOn(Kind::Back) && !SlotOf(Kind::Back, kNoSensor).active) {
    Raise(Kind::Back, kNoSensor, t, std::nullopt, std::nullopt);
  }
}

void AlarmEngine::OnOperatorSet(int64_t timeMs) {
  Clear(Kind::Back, kNoSensor, Clamp(timeMs));
}

bool AlarmEngine::DismissBack(int64_t timeMs, const QString& source) {
  const bool was = SlotOf(Kind::Back, kNoSensor).active;
  Clear(Kind::Back, kNoSensor, Clamp(timeMs), source);
  return was;
}

bool AlarmEngine::Acknowledge(Kind kind, int sensor, int64_t timeMs, const QString& source) {
  // The sensor is checked here because callers pass it from outside.
  if (sensor < 0 || sensor > kSensors) return false;
  Slot& slot = SlotOf(kind, sensor);
  if (!slot.active || slot.alarm.acknowledged) return false;
  slot.alarm.acknowledged = true;
  Emit(AlarmEvent{EventType::Acknowledge, kind, sensor, Clamp(timeMs), slot.alarm.celsius,
                  slot.alarm.reference, source});
  return true;
}

int AlarmEngine::AcknowledgeAll(int64_t timeMs, const QString& source) {
  int count = 0;
  // Active returns a copy, so acknowledging and its events cannot disturb the loop.
  for (const ActiveAlarm& alarm : Active()) {
    if (Acknowledge(alarm.kind, alarm.sensor, timeMs, source)) ++count;
  }
  return count;
}

void AlarmEngine::Advance(int64_t nowMs) {
  const int64_t t = Clamp(nowMs);
  JudgeLost(t);
  JudgeReach(t);
}

// Mirrors the raise and clear conditions of JudgeLost and JudgeReach, without their side effects.
std::optional<int64_t> AlarmEngine::NextDueMs() const {
  std::optional<int64_t> due;
  const auto earliest = [&due](int64_t when) { due = due ? std::min(*due, when) : when; };
  const Slot& lost = SlotOf(Kind::Lost, kNoSensor);
  if (KindOn(Kind::Lost) && firstReadingMs_) {
    if (!lost.active) {
      // With the last whole reading at 10000 and lostAfterMs 5000, this gives 15000.
      earliest(lastWholeMs_.value_or(*firstReadingMs_) + settings_.lostAfterMs);
    } else if (lost.insideSince) {
      earliest(*lost.insideSince + settings_.clearMs);
    }
  }
  if (KindOn(Kind::BandNotReached) && setPoint_) {
    for (int sensor = 1; sensor <= kSensors; ++sensor) {
      const SensorTrack& track = sensors_[static_cast<size_t>(sensor)];
      if (track.seen && !track.armed && !track.overdue &&
          !SlotOf(Kind::BandNotReached, sensor).active) {
        // Every waiting sensor gives the same time, which may already lie in the past until
        // Advance runs.
        earliest(setPointMs_ + settings_.reachMs);
      }
    }
  }
  return due;
}

// The order follows slots_, indexed by kind and then sensor.
std::vector<ActiveAlarm> AlarmEngine::Active() const {
  std::vector<ActiveAlarm> active;
  for (const auto& kind : slots_) {
    for (const Slot& slot : kind) {
      if (slot.active) active.push_back(slot.alarm);
    }
  }
  return active;
}

bool AlarmEngine::AnyActive() const {
  for (const auto& kind : slots_) {
    for (const Slot& slot : kind) {
      if (slot.active) return true;
    }
  }
  return false;
}

void AlarmEngine::RaiseProgramGuard(double celsius, double plannedC, int64_t timeMs) {
  const int64_t t = Clamp(timeMs);
  // No KindOn check, so the guard rises even with alarms disabled; it always sits on sensor 1.
  if (SlotOf(Kind::ProgramGuard, 1).active) return;
  Raise(Kind::ProgramGuard, 1, t, celsius, plannedC);
}

void AlarmEngine::ClearProgramGuard(int64_t timeMs) {
  Clear(Kind::ProgramGuard, 1, Clamp(timeMs));
}

void AlarmEngine::RaiseProgramBand(std::optional<double> celsius, double plannedC, int64_t timeMs) {
  const int64_t t = Clamp(timeMs);
  // It shares sensor 1's band slot, so JudgeValue's clearing rule, a new set point or SetSettings
  // can also end it.
  if (SlotOf(Kind::BandNotReached, 1).active) return;
  Raise(Kind::BandNotReached, 1, t, celsius, plannedC);
}

void AlarmEngine::ClearProgramBand(int64_t timeMs) {
  Clear(Kind::BandNotReached, 1, Clamp(timeMs));
}

}  // namespace alarms
