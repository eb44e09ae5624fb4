// The alarms as the window runs them: the engine hears the controller
// (AlarmFeed), the window's title names the active alarms and the desktop
// is asked to draw the operator at every raise, and the window's "Alarms..."
// opens the Alarms dialog. The title bar is the window manager's, so
// neither the layout nor the picture changes.
#ifndef QUORVIN_APP_WINDOWALARMS_H
#define QUORVIN_APP_WINDOWALARMS_H

#include <QPointer>

#include "app/AlarmFeed.h"
#include "app/AlarmsDialog.h"
#include "app/MainWindow.h"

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
  AlarmFeed feed_;
  QPointer<AlarmsDialog> dialog_;
};

#endif
