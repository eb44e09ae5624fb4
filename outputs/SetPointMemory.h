// The set point kept across restarts: the last one whose frames all went
// out, per module (by its bridge's serial number), so that a restart next
// to a bath held at 80 °C sends 80, not the window's first "20.0".
//
// It is kept in the state file (options/SettingsFile.h, StateFilePath), never
// in the settings: the settings file is the operator's. An earlier version
// kept it in the settings file as set_point/<serial>; that value is still
// used while the state file has none for the module, and is only read.
// Runs on the window thread.
#ifndef QUORVIN_OUTPUTS_SETPOINTMEMORY_H
#define QUORVIN_OUTPUTS_SETPOINTMEMORY_H

#include <QSettings>
#include <QString>
#include <optional>

#include "controller/Events.h"

namespace outputs {

class SetPointMemory : public controller::ControllerListener {
 public:
  // Keeps the set point of the module with `serial` in the state file at
  // `stateFile` (its folder is made at the first write). `earlier`, when
  // not null, is the settings an earlier version kept it in; it is only
  // read, and must outlive the memory.
  SetPointMemory(QString stateFile, const QSettings* earlier, const QString& serial);

  // The set point kept, or none (none ever sent, or a value that is not a
  // number, or a state file that cannot be read: each said once on
  // standard error).
  std::optional<double> Stored() const;

  // A set point sent whole is kept at once: the state file is replaced
  // whole (a reader, or a crash, finds the old file or the new one). A file
  // that cannot be written is said on standard error, once until a write
  // works again; the program goes on.
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;

 private:
  std::optional<double> Parse(const QVariant& value, const QString& where) const;

  QString stateFile_;
  const QSettings* earlier_;
  QString serial_;
  bool failing_ = false;
};

}  // namespace outputs

#endif
