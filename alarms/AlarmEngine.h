// The alarm engine: fed with what the controller reports (readings, set
// points, a module lost and back) and with what the operator does (Set,
// acknowledge, dismiss), it decides when each alarm is raised and cleared
// and tells its listeners. It does no I/O and reads no clock: every input
// carries its time, and Advance() tells it that time has passed.
//
// How each kind decides, per sensor where it is about a sensor:
// - A condition on readings (deviation, limits) raises its alarm at the
//   first reading that ends a span of the hold time in which every whole
//   reading was beyond the threshold (a delay on raising), and clears it at
//   the first reading that ends a span of the clear time in which every
//   whole reading was back inside the threshold by the deadband (a delay and
//   a deadband on clearing). Readings between the two thresholds end both
//   spans and keep the alarm as it is, so noise at the threshold smaller than
//   the deadband cannot make an alarm flap; a short excursion (an overshoot)
//   shorter than the hold time raises nothing.
// - Deviation: out beyond the set point ± the band. Armed per sensor at the
//   first reading inside the band after a set point went out (a set point of
//   the same value is no change); a new set point disarms it and clears its
//   alarm. It is not raised while "band not reached" is active for the
//   sensor: one alarm for one fault.
// - Band not reached: raised at the set point's time plus the reach time
//   when the sensor's readings have not entered the band by then (if the
//   module is lost at that moment, decided by its first whole reading after
//   it comes back). Clears as a deviation does, or when a new set point goes
//   out.
// - Limits: out above the high limit or below the low one; always armed.
// - Lost: raised when no whole reading (of any sensor) has come for the lost
//   time since the last one (or since the first reading the engine saw): the
//   lost time is its hold. Cleared when every reading has been whole for the
//   clear time. Evaluated at readings and at Advance().
// - Set not reached: raised when a set point did not reach the module;
//   cleared when a set point goes out.
// - Program guard: raised and cleared by a set-point program (its guard:
//   sensor 1 off its plan), whatever the settings say.
// - Back: raised when the module comes back after the controller reported
//   it lost (it may have restarted without its set point, and the program
//   never sends one by itself); cleared when the operator presses Set, a set
//   point goes out, or the operator dismisses it.
// A sensor counts from its first reading on; readings that are not whole or
// have no value (an open sensor) count for no condition but "lost".
//
// Everything here runs on one thread. Times that go back are taken as the
// last time seen.
#ifndef QUORVIN_ALARMS_ALARMENGINE_H
#define QUORVIN_ALARMS_ALARMENGINE_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "alarms/AlarmSettings.h"
#include "alarms/AlarmTypes.h"

namespace alarms {

class AlarmEngine {
 public:
  // The highest sensor number.
  static constexpr int kSensors = 2;

  // With `settings.enabled` false (the default) the engine ignores every
  // input and raises nothing.
  explicit AlarmEngine(const AlarmSettings& settings = {});

  AlarmEngine(const AlarmEngine&) = delete;
  AlarmEngine& operator=(const AlarmEngine&) = delete;

  // Listeners are not owned and must outlive the engine or be removed.
  // Adding one twice adds it once.
  void AddListener(AlarmListener* listener);
  void RemoveListener(AlarmListener* listener);

  // Puts new settings in force at `nowMs`. The alarms of a kind turned off
  // (or all, with `enabled` false) clear at once and that kind starts
  // afresh when turned on again; new thresholds apply from the next reading.
  void SetSettings(const AlarmSettings& settings, int64_t nowMs);
  const AlarmSettings& Settings() const { return settings_; }

  // A reading of `sensor` (1 or 2; others are ignored): its value in
  // degrees Celsius or none (an open sensor, no reply), and whether the
  // module's reply was whole. A value with `whole` false is not used.
  void OnReading(int sensor, std::optional<double> celsius, bool whole, int64_t timeMs);
  // A set point whose frames all went out to the module.
  void OnSetPointSent(double celsius, int64_t timeMs);
  // A set point that did not reach the module.
  void OnSetPointNotReached(int64_t timeMs);
  // The controller found the module lost, and back (its next whole reading).
  void OnModuleLost(int64_t timeMs);
  void OnModuleBack(int64_t timeMs);
  // The operator pressed Set (whatever came of it).
  void OnOperatorSet(int64_t timeMs);

  // A set-point program's guard on sensor 1: `celsius` read against the
  // planned `plannedC`. Raised whether alarms are on or not; raising it
  // again while it is active does nothing.
  void RaiseProgramGuard(double celsius, double plannedC, int64_t timeMs);
  void ClearProgramGuard(int64_t timeMs);
  // A program's hold whose "within" ran out before sensor 1 came into its
  // band: sensor 1's band_not_reached alarm, raised by the program whatever
  // the settings say (`celsius`: the last reading, if any; `plannedC`: the
  // hold's target), and cleared by it when the program resumes or ends, or
  // by the band alarm's own rule when that is on. Nothing when it is active.
  void RaiseProgramBand(std::optional<double> celsius, double plannedC, int64_t timeMs);
  void ClearProgramBand(int64_t timeMs);

  // `source` below is who asks (AlarmEvent::source), told with the event.
  // Acknowledges the active alarm of `kind` and `sensor`. Returns false when
  // there is none or it was acknowledged already (and tells nobody).
  bool Acknowledge(Kind kind, int sensor, int64_t timeMs, const QString& source = {});
  // Acknowledges every active alarm not yet acknowledged; returns how many.
  int AcknowledgeAll(int64_t timeMs, const QString& source = {});
  // Ends the "press Set" notice without Set. Only Back can be dismissed:
  // other alarms end when their condition is gone. Returns whether it was
  // active.
  bool DismissBack(int64_t timeMs, const QString& source = {});

  // Time has passed up to `nowMs`: raises and clears what depends on time
  // alone (lost, band not reached). Call it at least at every refresh, or
  // at NextDueMs().
  void Advance(int64_t nowMs);
  // The earliest time at which Advance() may change something; nothing when
  // only a reading can.
  std::optional<int64_t> NextDueMs() const;

  // The active alarms, in the order of Kind and then sensor.
  std::vector<ActiveAlarm> Active() const;
  bool AnyActive() const;

 private:
  // One kind on one sensor (or the module): since when every reading has
  // found its condition beyond the threshold, and since when every reading
  // has found it back inside by the deadband.
  struct Slot {
    std::optional<int64_t> beyondSince;
    std::optional<int64_t> insideSince;
    bool active = false;
    ActiveAlarm alarm;
  };
  // What a sensor has seen since the last set point.
  struct SensorTrack {
    bool seen = false;
    bool armed = false;    // entered the band since the last set point
    bool overdue = false;  // the reach time passed while the module was lost
    std::optional<double> lastCelsius;
  };
  static constexpr int kKinds = 8;

  Slot& SlotOf(Kind kind, int sensor);
  const Slot& SlotOf(Kind kind, int sensor) const;
  bool KindOn(Kind kind) const;
  int64_t Clamp(int64_t timeMs);

  void Raise(Kind kind, int sensor, int64_t timeMs, std::optional<double> celsius,
             std::optional<double> reference);
  void Clear(Kind kind, int sensor, int64_t timeMs, const QString& source = {});
  void Emit(const AlarmEvent& event);

  // Starts or ends a span in which a condition holds at every reading.
  static void Hold(std::optional<int64_t>& since, bool holds, int64_t timeMs);
  // Moves a condition's spans, then raises or clears its alarm.
  void Judge(Kind kind, int sensor, bool beyond, bool inside, int64_t holdMs, int64_t timeMs,
             double celsius, std::optional<double> reference, bool mayRaise);
  void JudgeValue(int sensor, double celsius, int64_t timeMs);
  void JudgeLost(int64_t timeMs);
  void JudgeReach(int64_t timeMs);
  bool ModuleSilent() const;

  AlarmSettings settings_;
  std::vector<AlarmListener*> listeners_;
  std::array<std::array<Slot, kSensors + 1>, kKinds> slots_{};
  std::array<SensorTrack, kSensors + 1> sensors_{};
  std::optional<double> setPoint_;
  int64_t setPointMs_ = 0;
  std::optional<int64_t> firstReadingMs_;
  std::optional<int64_t> lastWholeMs_;
  bool controllerLost_ = false;
  int64_t lastMs_ = INT64_MIN;
};

}  // namespace alarms

#endif
