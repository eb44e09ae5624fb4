/*
 * Keeps one status object up to date from the controller's and the alarm engine's events, and
 * writes it through the status writer. Sensor readings are gathered one by one and applied
 * together when a round of readings ends. Limits and a module lost or back only change the state;
 * they reach the files with the next write. Active alarms are kept sorted by kind and sensor, one
 * entry per pair, and rebuilt into the files' form at every alarm event. Each write failure is
 * reported once on standard error.
 */
#include "app/StatusReport.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace {

status::SensorState StateOf(SensorReading::State state) {
  switch (state) {
    case SensorReading::Reading:
      return status::SensorState::Reading;
    case SensorReading::Held:
      return status::SensorState::Held;
    case SensorReading::NoReply:
      return status::SensorState::NoReply;
    case SensorReading::Open:
      return status::SensorState::Open;
  }
  // Reached only for a value outside the four listed states; such a sensor is reported as not
  // replying.
  return status::SensorState::NoReply;
}

QDateTime At(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs);
}

// The files' form of the active alarms.
std::vector<status::Alarm> AlarmsOf(const std::vector<alarms::ActiveAlarm>& active) {
  std::vector<status::Alarm> out;
  out.reserve(active.size());
  for (const alarms::ActiveAlarm& alarm : active)
    out.push_back(
        {alarms::KindWord(alarm.kind),
         alarm.sensor == alarms::kModule ? std::nullopt : std::optional<int>(alarm.sensor),
         At(alarm.raisedMs), alarm.acknowledged});
  return out;
}

}  // namespace

StatusReport::StatusReport(const QString& folder, status::FileNames names, bool simulated)
    : writer_(folder, std::move(names)) {
  status_.simulated = simulated;
  // Until the module answers: the start-up says which it is.
  status_.module = status::ModuleState::NotResponding;
}

void StatusReport::Started(int64_t wallMs) {
  Write(wallMs);
}

void StatusReport::Write(int64_t wallMs) {
  status_.time = At(wallMs);
  // With no record-failure function set, the status carries an empty record error.
  status_.recordError = recordFailure_ ? recordFailure_() : QString();
  const bool written = writer_.Write(status_);
  // Each file's failure is said once, not at every reading: again only when
  // its reason changes, or after it was written in between.
  const QStringList errors = written ? QStringList() : writer_.Errors();
  for (const QString& error : errors)
    if (!said_.contains(error))
      std::fprintf(stderr, "quorvin: the status files cannot be written: %s\n", qPrintable(error));
  // Replacing the reported list with this write's errors means a successful write empties it, so
  // the same failure coming back later is reported again.
  said_ = errors;
}

void StatusReport::OnReading(const SensorReading& reading) {
  // Readings pile up in arrival order until OnReadingsEnd hands the whole round over.
  reading_.push_back({StateOf(reading.state), reading.celsius});
}

void StatusReport::OnReadingsEnd(ReadingPurpose /*purpose*/, int64_t wallMs) {
  status::ApplyReading(status_, At(wallMs), std::move(reading_));
  // Clearing after the move leaves the buffer in a known empty state for the next round.
  reading_.clear();
  // Only the first whole reading ends NotResponding; Lost stays until OnModuleBack, Demo and
  // Stopped are left as they are.
  if (status_.module == status::ModuleState::NotResponding && status_.lastWholeReading.has_value())
    status_.module = status::ModuleState::Up;
  Write(wallMs);
}

void StatusReport::OnLimits(const ModuleLimits& limits, int64_t /*wallMs*/) {
  // Written with the next change, as every file so far has shown them.
  status_.lowLimit = limits.low;
  status_.highLimit = limits.high;
}

void StatusReport::OnSetPoint(double celsius, bool reached, int64_t wallMs) {
  // A set point that was not reached leaves the reported one unchanged, but the files are still
  // rewritten with the new time.
  if (reached) status_.setPoint = celsius;
  Write(wallMs);
}

void StatusReport::OnModuleLost(int64_t /*wallMs*/) {
  // No write here; the new state shows in the next write.
  status_.module = status::ModuleState::Lost;
}

void StatusReport::OnModuleBack(int64_t /*wallMs*/) {
  status_.module = status::ModuleState::Up;
}

void StatusReport::OnDemoMode(int64_t wallMs) {
  status_.module = status::ModuleState::Demo;
  Write(wallMs);
}

void StatusReport::OnNotResponding(int64_t wallMs) {
  status_.module = status::ModuleState::NotResponding;
  Write(wallMs);
}

void StatusReport::OnStopped(int64_t wallMs) {
  status_.module = status::ModuleState::Stopped;
  // Stopping drops every active alarm, and the check at the top of OnAlarmEvent keeps later events
  // from bringing any back.
  active_.clear();
  status_.alarms.clear();
  Write(wallMs);
}

void StatusReport::OnAlarmEvent(const alarms::AlarmEvent& event) {
  if (status_.module == status::ModuleState::Stopped) return;
  const auto key = [](const alarms::ActiveAlarm& a) { return std::make_tuple(a.kind, a.sensor); };
  alarms::ActiveAlarm alarm;
  alarm.kind = event.kind;
  alarm.sensor = event.sensor;
  alarm.raisedMs = event.timeMs;
  alarm.celsius = event.celsius;
  alarm.reference = event.reference;
  // Binary search on the (kind, sensor) key keeps active_ sorted. For example, a raise for sensor
  // 2 arriving when sensors 1 and 3 of the same kind are active is inserted between them.
  const auto at = std::lower_bound(
      active_.begin(), active_.end(), alarm,
      [&](const alarms::ActiveAlarm& a, const alarms::ActiveAlarm& b) { return key(a) < key(b); });
  const bool found = at != active_.end() && key(*at) == key(alarm);
  switch (event.type) {
    case alarms::EventType::Raise:
      // Raised again without a clear between: raised anew from now.
      if (found)
        *at = alarm;
      else
        active_.insert(at, alarm);
      break;
    case alarms::EventType::Acknowledge:
      // Acknowledging or clearing a pair that is not active changes nothing, but the files are
      // still rewritten.
      if (found) at->acknowledged = true;
      break;
    case alarms::EventType::Clear:
      if (found) active_.erase(at);
      break;
  }
  status_.alarms = AlarmsOf(active_);
  // Stamped with the event's own time rather than the clock's.
  Write(event.timeMs);
}
