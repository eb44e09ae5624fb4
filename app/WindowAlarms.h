// The alarms as the window shows them: the window's title names the active
// alarms and the desktop is asked to draw the operator at every raise, and
// the window's "Alarms..." opens the Alarms dialog. The engine hears the
// module through its feed (alarms/AlarmFeed.h), which the program wires,
// window or none. The title bar is the window manager's, so
// neither the layout nor the picture changes.
#ifndef QUORVIN_APP_WINDOWALARMS_H
#define QUORVIN_APP_WINDOWALARMS_H

#include <QPointer>
#include <functional>
#include <memory>

#include "alarms/AlarmEngine.h"
#include "app/AlarmsDialog.h"
#include "app/MainWindow.h"

namespace app {

// The dialog's Apply as the program does it: the keys whose values differ
// from the settings in force are written into the user's settings file
// (only their lines; comments and every other line kept: options/SettingsFile.h),
// then the settings are put in force. A file that cannot be written is said
// on standard error; the settings are in force all the same, for this run.
// Copies share one state, as the dialog keeps a copy of its Apply.
class AlarmSettingsKeeper {
 public:
  using PutInForce = std::function<void(const alarms::AlarmSettings&)>;
  using Log = std::function<void(const QString&)>;

  // `inForce`: the settings read at start. Empty `log`: standard error.
  // `group`: the settings group the keys go into (a named module's
  // "module.NAME"); empty: [alarms].
  AlarmSettingsKeeper(QString userFile, const alarms::AlarmSettings& inForce, PutInForce putInForce,
                      Log log = {}, QString group = {});

  void operator()(const alarms::AlarmSettings& edited) const;

 private:
  struct State {
    QString userFile;
    alarms::AlarmSettings inForce;
    PutInForce putInForce;
    Log log;
    QString group;
  };
  std::shared_ptr<State> state_;
};

class WindowAlarms : public alarms::AlarmListener {
 public:
  // `window` and `engine` must outlive this. `apply` keeps settings from the
  // dialog and puts them in force (the settings file, the alarm service).
  WindowAlarms(MainWindow& window, alarms::AlarmEngine& engine, AlarmsDialog::Apply apply);
  ~WindowAlarms() override;

  WindowAlarms(const WindowAlarms&) = delete;
  WindowAlarms& operator=(const WindowAlarms&) = delete;

  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

  // Opens the dialog, or brings the open one forward.
  void OpenDialog();
  // The dialog while it is open; null otherwise.
  AlarmsDialog* Dialog() const { return dialog_; }

 private:
  int64_t NowMs() const;

  MainWindow& window_;
  alarms::AlarmEngine& engine_;
  AlarmsDialog::Apply apply_;
  QPointer<AlarmsDialog> dialog_;
};

}  // namespace app

#endif
