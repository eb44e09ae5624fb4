// The set point kept across restarts: the last one whose frames all went
// out, per module (by its bridge's serial number), in the settings file
// (app/Options.h), so that a restart next to a bath held at 80 °C sends 80,
// not the window's first "20.0". Runs on the window thread.
#ifndef QUORVIN_APP_SETPOINTMEMORY_H
#define QUORVIN_APP_SETPOINTMEMORY_H

#include <QSettings>
#include <QString>
#include <optional>

#include "controller/Events.h"

class MainWindow;

class SetPointMemory : public ControllerListener {
 public:
  // Keeps the set point of the module with `serial` in `settings`, which
  // must outlive the memory.
  SetPointMemory(QSettings& settings, const QString& serial);

  // The set point kept, or none (none ever sent, or a value that is not a
  // number, which is said once on standard error).
  std::optional<double> Stored() const;
  // Puts the set point kept into the window's box, before the start-up
  // sends the box's value; leaves the box as it is when none is kept.
  void Restore(MainWindow& window) const;

  // A set point sent whole is kept at once (and written to the file).
  void OnSetPoint(double celsius, bool reached, int64_t wallMs) override;

 private:
  QString Key() const;
  QSettings& settings_;
  QString serial_;
};

#endif
