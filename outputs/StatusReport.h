// The status files (outputs/StatusFiles.h), kept up to date from what the
// controller reports: written at start, at the end of every reading of the
// module, at every set point and change of the module's state, and at
// stop, and at every event of an alarm. Only the copy that holds the
// record's lock writes them (the caller decides, by making one or not). A
// file that cannot be written is named once on standard error with the
// reason, each file for itself, and the program goes on.
//
// The active alarms are their owner's (the alarm engine's, as the window
// shows them too), taken at every write; each of the alarms' events is a
// write. At stop the files list none and later events are not taken:
// nothing decides an alarm any more, and a file that kept one would keep an
// alert firing that can never clear (quorvin_module_up says that Quorvin
// has stopped).
#ifndef QUORVIN_OUTPUTS_STATUSREPORT_H
#define QUORVIN_OUTPUTS_STATUSREPORT_H

#include <QJsonObject>
#include <functional>
#include <vector>

#include "alarms/AlarmTypes.h"
#include "controller/Events.h"
#include "outputs/StatusFiles.h"

namespace outputs {

class StatusReport : public controller::ControllerListener, public alarms::AlarmListener {
 public:
  // `names` and `simulated`: the files of the simulated module; `module`:
  // a named module's name, empty for the default module.
  explicit StatusReport(const QString& folder, outputs::FileNames names = {},
                        bool simulated = false, const QString& module = {});

  // The settings files that could not be read, for every write from now
  // on (options/Options.h, Settings::unreadableFiles). Call before Started.
  void SetUnreadableSettings(const QStringList& files) { status_.unreadableSettings = files; }

  // The first write, before anything is read.
  void Started(int64_t wallMs);

  // Where each write asks whether the record can be written: the reason
  // it cannot, or empty (record/RecordWriter.h, Failure()).
  void WatchRecord(std::function<QString()> recordFailure) {
    recordFailure_ = std::move(recordFailure);
  }

  // Where each write takes the active alarms from, in their owner's order
  // (alarms::AlarmEngine::Active()); unset: none.
  void HearAlarms(std::function<std::vector<alarms::ActiveAlarm>()> active) {
    activeAlarms_ = std::move(active);
  }

  // Where each write takes the set-point program loaded from; unset: none.
  void HearProgram(std::function<std::optional<outputs::ProgramState>()> program) {
    program_ = std::move(program);
  }

  // Where each write takes how the rows go to InfluxDB; unset: to none.
  void HearDatabase(std::function<std::optional<outputs::DatabaseState>()> database) {
    database_ = std::move(database);
  }

  // The status as last written: the same object as status.json holds
  // (its time the write's). May be called at any time; before Started
  // the module is not_responding and nothing has a time.
  QJsonObject Json() const;

  void OnReading(const controller::SensorReading& reading) override;
  void OnReadingsEnd(controller::ReadingPurpose purpose, int64_t wallMs) override;
  void OnLimits(const controller::ModuleLimits& limits, int64_t wallMs) override;
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;
  void OnModuleLost(int64_t wallMs) override;
  void OnModuleBack(int64_t wallMs) override;
  void OnDemoMode(int64_t wallMs) override;
  void OnNotResponding(int64_t wallMs) override;
  void OnStopped(int64_t wallMs) override;

  // Writes both files with the active alarms, at the event's time.
  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

 private:
  void Write(int64_t wallMs);

  outputs::StatusWriter writer_;
  outputs::Status status_;
  std::vector<outputs::Sensor> reading_;  // the sensors read since the last reading's end
  QStringList said_;                      // the failures last said on standard error, one a file
  std::function<QString()> recordFailure_;
  std::function<std::vector<alarms::ActiveAlarm>()> activeAlarms_;
  std::function<std::optional<outputs::ProgramState>()> program_;
  std::function<std::optional<outputs::DatabaseState>()> database_;
};

}  // namespace outputs

#endif
