#include "outputs/StatusReport.h"

#include <QJsonDocument>
#include <cstdio>

#include "outputs/ReadingState.h"

namespace outputs {

namespace {

QDateTime At(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs);
}

// The files' form of the active alarms.
std::vector<outputs::Alarm> AlarmsOf(const std::vector<alarms::ActiveAlarm>& active) {
  std::vector<outputs::Alarm> out;
  out.reserve(active.size());
  for (const alarms::ActiveAlarm& alarm : active)
    out.push_back(
        {alarms::KindWord(alarm.kind),
         alarm.sensor == alarms::kNoSensor ? std::nullopt : std::optional<int>(alarm.sensor),
         At(alarm.raisedMs), alarm.acknowledged});
  return out;
}

}  // namespace

StatusReport::StatusReport(const QString& folder, outputs::FileNames names, bool simulated,
                           const QString& module)
    : writer_(folder, std::move(names)) {
  status_.simulated = simulated;
  status_.moduleName = module;
  // Until the module answers: the start-up says which it is.
  status_.module = outputs::ModuleState::NotResponding;
}

void StatusReport::Started(int64_t wallMs) {
  Write(wallMs);
}

void StatusReport::Write(int64_t wallMs) {
  status_.time = At(wallMs);
  status_.recordError = recordFailure_ ? recordFailure_() : QString();
  status_.alarms = activeAlarms_ && status_.module != outputs::ModuleState::Stopped
                       ? AlarmsOf(activeAlarms_())
                       : std::vector<outputs::Alarm>();
  status_.program =
      program_ && status_.module != outputs::ModuleState::Stopped ? program_() : std::nullopt;
  status_.database = database_ ? database_() : std::nullopt;
  const bool written = writer_.Write(status_);
  // Each file's failure is said once, not at every reading: again only when
  // its reason changes, or after it was written in between.
  const QStringList errors = written ? QStringList() : writer_.Errors();
  for (const QString& error : errors)
    if (!said_.contains(error))
      std::fprintf(stderr, "quorvin: the status files cannot be written: %s\n", qPrintable(error));
  said_ = errors;
}

QJsonObject StatusReport::Json() const {
  // Parsed from the file's own bytes, so that the two never differ.
  return QJsonDocument::fromJson(outputs::StatusJson(status_)).object();
}

void StatusReport::OnReading(const controller::SensorReading& reading) {
  reading_.push_back({StateOfReading(reading.state), reading.celsius});
}

void StatusReport::OnReadingsEnd(controller::ReadingPurpose /*purpose*/, int64_t wallMs) {
  outputs::ApplyReading(status_, At(wallMs), std::move(reading_));
  reading_.clear();
  // A reading ends not responding, and demo mode too: a service connects
  // to a module plugged in after its start.
  if ((status_.module == outputs::ModuleState::NotResponding ||
       status_.module == outputs::ModuleState::Demo) &&
      status_.lastWholeReading.has_value())
    status_.module = outputs::ModuleState::Up;
  Write(wallMs);
}

void StatusReport::OnLimits(const controller::ModuleLimits& limits, int64_t /*wallMs*/) {
  // Written with the next change, as every file so far has shown them.
  status_.lowLimit = limits.low;
  status_.highLimit = limits.high;
}

void StatusReport::OnSetPoint(double celsius, bool written, int64_t wallMs,
                              const controller::SetAsker&) {
  if (written) status_.setPoint = celsius;
  Write(wallMs);
}

void StatusReport::OnModuleLost(int64_t /*wallMs*/) {
  status_.module = outputs::ModuleState::Lost;
}

void StatusReport::OnModuleBack(int64_t /*wallMs*/) {
  status_.module = outputs::ModuleState::Up;
}

void StatusReport::OnDemoMode(int64_t wallMs) {
  status_.module = outputs::ModuleState::Demo;
  Write(wallMs);
}

void StatusReport::OnNotResponding(int64_t wallMs) {
  status_.module = outputs::ModuleState::NotResponding;
  Write(wallMs);
}

void StatusReport::OnStopped(int64_t wallMs) {
  status_.module = outputs::ModuleState::Stopped;
  Write(wallMs);
}

void StatusReport::OnAlarmEvent(const alarms::AlarmEvent& event) {
  if (status_.module == outputs::ModuleState::Stopped) return;
  Write(event.timeMs);
}

}  // namespace outputs
