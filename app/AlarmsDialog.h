// The Alarms dialog: the active alarms, with Acknowledge and (for "Press
// Set") Dismiss, and the alarm settings of every kind, put in force with
// Apply. It shows and asks; the engine decides, and the caller keeps the
// settings (the settings file) and puts them in force.
//
// One dialog a window, not modal: the module is read and the picture saved
// while it is open. It follows the engine's events as they come.
#ifndef QUORVIN_APP_ALARMSDIALOG_H
#define QUORVIN_APP_ALARMSDIALOG_H

#include <QDialog>
#include <functional>

#include "alarms/AlarmEngine.h"

class QCheckBox;
class QFormLayout;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace app {

class AlarmsDialog : public QDialog, public alarms::AlarmListener {
 public:
  using Apply = std::function<void(const alarms::AlarmSettings&)>;

  // `engine` must outlive the dialog. `now`: the wall time in ms on the
  // clock that stamps the engine's inputs. `apply`: keeps new settings and
  // puts them in force (called only with settings that passed the checks).
  AlarmsDialog(QWidget* parent, alarms::AlarmEngine& engine, alarms::WallTime now, Apply apply);
  ~AlarmsDialog() override;

  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

  // The settings as the controls hold them, and the controls set from
  // settings (what Apply would put in force, and the engine's on opening).
  alarms::AlarmSettings Edited() const;
  void Show(const alarms::AlarmSettings& settings);
  // Why the settings in the controls cannot be applied; empty when they can.
  QString Problem() const;

  // The controls a test drives.
  QTreeWidget* activeList;
  QPushButton* acknowledgeButton;
  QPushButton* dismissButton;
  QPushButton* applyButton;
  QLabel* problemLabel;
  // "Applied." once Apply put the settings in force, until one is changed.
  QLabel* appliedLabel;

 private:
  void BuildSettings(QFormLayout* form);
  // Gives each column of the active list the width of the widest text it
  // can hold, and the list the width of them all.
  void FitColumns();
  void ListActive();
  void OnAcknowledge();
  void OnDismiss();
  void OnApply();
  // The kind and sensor of the selected row, or of every row (acknowledge).
  std::vector<std::pair<alarms::Kind, int>> Selected() const;

  alarms::AlarmEngine& engine_;
  alarms::WallTime now_;
  Apply apply_;

  QCheckBox* enabled_;
  QCheckBox* deviation_;
  QDoubleSpinBox* band_;
  QCheckBox* bandNotReached_;
  QDoubleSpinBox* reach_;
  QCheckBox* highOn_;
  QDoubleSpinBox* high_;
  QCheckBox* lowOn_;
  QDoubleSpinBox* low_;
  QDoubleSpinBox* hold_;
  QDoubleSpinBox* deadband_;
  QDoubleSpinBox* clear_;
  QCheckBox* lost_;
  QDoubleSpinBox* lostAfter_;
  QCheckBox* setNotReached_;
  QCheckBox* back_;
  QCheckBox* notify_;
  QDoubleSpinBox* repeat_;
  QLineEdit* command_;
  QDoubleSpinBox* commandTimeout_;
};

// The window title's text for the active alarms: their titles, the first
// two and how many more, the ones that ask for an action (AsksForAction)
// first; empty for none.
QString ActiveAlarmsText(const std::vector<alarms::ActiveAlarm>& active);

}  // namespace app

#endif
