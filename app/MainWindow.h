// The main window: one fixed dialog with the large readings, the set-point
// box and the Set button, and the handlers of its events. It is the face of
// the front panel it owns (panel/FrontPanel.h): it shows what the
// controller reports, hands the operator's requests to the panel and shows
// what comes of them; it sends nothing and reads nothing from the module.
#ifndef QUORVIN_APP_MAINWINDOW_H
#define QUORVIN_APP_MAINWINDOW_H

#include <functional>
#include <memory>

#include "app/ModuleLine.h"
#include "controller/Events.h"
#include "outputs/Snapshot.h"
#include "panel/FrontPanel.h"
#include "platform/Forms.h"

namespace app {

class MainWindow : public platform::Form,
                   public controller::ControllerListener,
                   public panel::PanelFace {
 public:
  // Builds the window and its controls from the layout, hidden; Create()
  // then runs OnCreated. The context must outlive the window.
  explicit MainWindow(platform::Context& context, controller::ModuleAddress address = {});
  ~MainWindow() override;

  platform::Label* sensor1Reading;
  platform::Edit* setPointBox;
  platform::Label* sensor1Caption;
  platform::Label* setPointCaption;
  platform::Button* setButton;
  platform::Label* aboutLink;
  platform::Label* sensor2Caption;
  platform::Label* sensor2Reading;
  platform::Label* upgradeLink;

  // Sizes and centres the window and starts the front panel (which
  // connects and, unless in demo mode, runs the start-up: it waits, and
  // shows the window).
  void OnCreated();
  // The Set command, through the panel; a text it refused beeps and is said
  // in the error box, as is a set point that did not reach the module.
  void OnSetClicked();
  // Enter in the set-point box or on the Set button: the Set command.
  void OnEnterKey(char16_t& key);
  void OnAboutClicked();
  void OnUpgradeClicked();
  void OnCloseRequest(platform::CloseAction& action);
  // The context menu's "Quorvin History" (or its shortcut): the history
  // program on the record's folder, started on its own; the window and its
  // picture stay as they are. Throws when it cannot be started; chosen from
  // the menu, that is said once the link is free. The menu itself opens
  // as a popup (platform/ContextMenus.h), so neither holds a wait up.
  void OnHistoryRequested();
  // The folder the history program is started on (the record's).
  void SetRecordFolder(const QString& folder) { recordFolder_ = folder; }
  // Put after every title the window shows (the simulated module's mark).
  void SetTitleSuffix(const QString& suffix) {
    titleSuffix_ = suffix;
    ShowTitle();
  }
  // The module a named module's window shows at its foot (app/ModuleLine.h)
  // and its place among the lab's windows, where it opens. Call before
  // Create().
  void SetModule(const QString& name, int place) {
    module_ = name;
    moduleLine_->SetModule(name);
    place_ = place;
  }
  const ModuleLine& Line() const { return *moduleLine_; }
  // Asked when the desktop closes the window (its close box, Alt+F4), never
  // when the program closes it (a signal, a service's stop, a program's
  // end): false keeps the window open. May be unset.
  std::function<bool()> OnOperatorClose;
  // The window has closed (the module has its stop frames), whoever closed
  // it; may be unset.
  std::function<void()> OnClosed;
  // The context menu's "Alarms..." (or its shortcut); nothing while unset.
  std::function<void()> OnAlarmsRequested;
  // The context menu's "Note..." (or Ctrl+N); nothing while unset.
  std::function<void()> OnNoteRequested;
  // The operator pressed Set: whoever queues the module's Sets is handed
  // the request, and calls `done` once with its outcome; unset: the Set
  // goes to the panel itself.
  std::function<void(panel::FrontPanel::SetDone done)> AskSet;

  // The active alarms in the title in place of the module's caption, and in
  // red at the window's foot (empty: none, the caption again).
  void ShowAlarms(const QString& alarms);
  // The running set-point program and its step in the title, after the
  // caption (empty: none); the layout and the picture stay as they are.
  void ShowProgram(const QString& program);
  // The context menu's "Programs..." (or its shortcut); nothing while unset.
  std::function<void()> OnProgramsRequested;
  // Has the desktop draw the operator to the window (a new alarm).
  void RequestAttention();

  panel::FrontPanel& Panel() { return panel_; }
  // What saves the window's picture after every refresh.
  outputs::Snapshot& PictureWriter() { return snapshot_; }

  // What the window shows of the module, as the controller reports it.
  void OnCaption(const QString& caption) override;
  void OnReading(const controller::SensorReading& reading) override;
  void OnSecondSensor() override;
  void OnStopped(int64_t wallMs) override;

  // The front panel's face.
  QString SetPointText() const override;
  void ShowSetPoint(const QString& text) override;
  void ShowSetAvailable(bool available) override;
  void Present() override;
  void ShowNotResponding() override;
  void Closed() override;

 private:
  void ShowSetOutcome(const panel::SetOutcome& outcome);
  void AddMenuEntry(const QString& text, int key, std::function<void()> handler);
  void ShowTitle();

  panel::FrontPanel panel_;
  outputs::Snapshot snapshot_;
  QString recordFolder_;
  QString caption_;
  QString alarms_;
  QString program_;
  QString titleSuffix_;
  bool stopped_ = false;  // the stop frames went out: no Set's outcome is shown
  std::unique_ptr<ModuleLine> moduleLine_;
  QString module_;
  int place_ = 0;
};

// Where a window of this extent starts to stand centred on the screen.
int CentredOrigin(int screenExtent, int windowExtent);

// The About text.
QString AboutText();
// The address the Upgrade label opens: the one set at build time
// (QUORVIN_UPGRADE_URL), else the path of the page installed with the
// program, found from the program's folder (installed or in the build tree).
QString UpgradeAddress();

}  // namespace app

#endif
