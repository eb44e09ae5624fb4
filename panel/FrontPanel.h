// The front panel of one module: its device link, the controller over it
// and the link gate, and the sequences that use them: the measurement
// start-up, the refresh every two seconds, the Set command and the stop.
// It reports what the module does through the controller's listeners
// (controller/Events.h) and its boxes through the context; it has no
// widget. Whoever shows it (the window, or a test) is its face: the face
// hands it the operator's requests and is asked for the set-point text at
// the moment a sequence needs it, so that what goes out is what the
// operator has typed by then.
//
// Everything runs on the window thread; Start, the refresh and a Set wait
// (the controller's waits handle messages, so requests arrive inside them:
// panel/LinkGate.h decides what then runs when).
#ifndef QUORVIN_PANEL_FRONTPANEL_H
#define QUORVIN_PANEL_FRONTPANEL_H

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "controller/Controller.h"
#include "link/DeviceLink.h"
#include "panel/LinkGate.h"
#include "platform/Context.h"

namespace panel {

// What the front panel asks of its face, and the few things the face shows
// that are no event of the module (the state of the Set command, the set
// point as the panel took it). Called on the window thread, from inside the
// panel's sequences: none of them may wait.
class PanelFace {
 public:
  virtual ~PanelFace() = default;
  // The set-point text as the operator has it at this moment (with the
  // locale's decimal separator).
  virtual QString SetPointText() const = 0;
  // The set point as the panel took it (the tenths about to go out, or the
  // set point last sent after a text that was refused): shown in place of
  // the operator's text, which the next key typed replaces.
  virtual void ShowSetPoint(const QString& text) = 0;
  // Whether the operator can ask for a Set now.
  virtual void ShowSetAvailable(bool available) = 0;
  // The start-up has the module's first reading: the face comes forward.
  virtual void Present() = 0;
  // The module did not answer its first reading, and the operator has been
  // told: sensor 1 and the set point show kNoReadingText from now on.
  virtual void ShowNotResponding() = 0;
  // The stop frames went out (or, in demo mode, would have): the program
  // ends.
  virtual void Closed() = 0;
};

// A Set asked for: its value and who asks.
struct SetRequest {
  // The set point as a person writes it ("." or the locale's separator).
  // None: the face's text at the moment the Set command reads it, after its
  // pause (the window's own Set button).
  std::optional<QString> text;
  controller::SetAsker asker;
};

// What came of a Set command: one outcome for every asker.
struct SetOutcome {
  enum Kind {
    Sent,        // every frame went out: `celsius` as sent (clamped to the limits)
    Refused,     // nothing was sent: the text was not one number, or no Set can run; `why`
    NotReached,  // a frame could not be written (the bridge is gone): `celsius` not sent whole
    Withdrawn,   // nothing was sent: taken back before it went out (a program paused, a
                 // newer request of the same asker); `why`
  };
  Kind kind = Sent;
  double celsius = 0.0;  // degrees Celsius
  QString why;
};

class FrontPanel : private controller::ControllerListener {
 public:
  using SetDone = std::function<void(const SetOutcome&)>;

  // The refresh period, and the Set command's pause before it reads the text.
  static constexpr uint32_t kRefreshPeriodMs = 2000;
  static constexpr uint32_t kSetCommandPauseMs = 2000;
  // The start-up's pause before each limit query and before it sends.
  static constexpr uint32_t kStartUpPauseMs = 250;

  // Both must outlive the panel; nothing is sent before Start. `address`
  // says which bridge is the module (the default one unless named).
  FrontPanel(platform::Context& context, PanelFace& face, controller::ModuleAddress address = {});
  ~FrontPanel() override;
  FrontPanel(const FrontPanel&) = delete;
  FrontPanel& operator=(const FrontPanel&) = delete;

  // The module's controller (add listeners here), its link and its gate.
  controller::Controller& Controller() { return controller_; }
  DeviceLink& Link() { return link_; }
  LinkGate& Gate() { return gate_; }
  const platform::Timer& RefreshTimer() const { return refreshTimer_; }

  // A service's panel (call before Start; 0, the default, is the desktop's
  // run): a module not found at start is looked for again every `ms`, and
  // connected once it is there; a module that did not answer its first
  // reading is asked again as often, and the start-up runs once it answers
  // (sending the set point the face held at the first start-up); a module
  // whose lock another program holds is tried again as often, and taken
  // once the lock is free. Boxes are said once, not at every try.
  void LookAgainEvery(uint32_t ms) { lookAgainMs_ = ms; }

  // Connects to the module and, unless in demo mode, runs the start-up:
  // the second sensor's probe, the first reading, the limits and the set
  // point the face holds by then; the refresh follows. A module that does
  // not answer is said in the information box. Call once; waits.
  void Start();
  // The Set command, now or once the running start-up or refresh has ended
  // (panel/LinkGate.h): after its pause it reads the face's text, refuses
  // text that is not one number, clamps the value to the limits (read
  // first when the start-up broke off before them), sends it and reads the
  // module again. `done` hears the outcome with the link free again; it is
  // not called when the command ended in an error (shown in the error box),
  // cannot run (demo mode, a module that does not answer) or the program
  // closes first. Several requests while one waits make one command, and
  // each `done` hears it; the last request asked before the command reads
  // it is the one it carries out.
  // A request with a text of its own never reads the face's text and
  // leaves the face's box alone until its frames and reading are done; the
  // face is then shown the set point sent.
  void RequestSet(SetRequest request, SetDone done = {});
  void RequestSet(SetDone done = {}) { RequestSet(SetRequest{}, std::move(done)); }
  // Puts `request` in place of the Set command's, or, with none, withdraws
  // it, as long as the command has not read its request yet (it waits for
  // the link, or is in its pause): a withdrawn command ends after its pause
  // without a frame, Withdrawn. False once the request was read, or when no
  // Set was asked for.
  bool ReplaceSet(std::optional<SetRequest> request);
  // The request of the Set command asked for or running, while it has not
  // been read; none otherwise.
  const std::optional<SetRequest>& AskedSet() const { return request_; }
  // Whether a Set can be asked for: not in demo mode, not for a module that
  // did not answer, not while a Set runs.
  bool SetAvailable() const { return setAvailable_ && !setRunning_; }
  // Whether a Set asked for has not ended: waiting for the start-up or
  // refresh to end, or running.
  bool SetAsked() const { return setRunning_ || gate_.SetPending(); }
  // The program asks to close. True: the stop frames have gone out and the
  // face has been told. False: the stop waits for the running sequence to
  // give up at its next boundary, or is already under way.
  bool RequestClose();
  // Runs `action` now when the link is free, else once the running
  // sequence has ended (nothing once the program is closing).
  void WhenIdle(std::function<void()> action) { gate_.WhenIdle(std::move(action)); }

 private:
  void StartUp();
  void LookAgain();
  void ReportNotResponding();
  void ReadLimits();
  void Pause(uint32_t ms);
  void SetCommand();
  void SetEnded();
  void Closed();
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;

  platform::Context& context_;
  PanelFace& face_;
  controller::ModuleAddress address_;
  DeviceLink link_;
  controller::Controller controller_;
  LinkGate gate_;
  platform::Timer refreshTimer_;
  platform::Timer lookAgainTimer_;
  uint32_t lookAgainMs_ = 0;
  bool notResponding_ = false;          // the module has not answered a start-up yet
  std::optional<QString> startUpText_;  // the face's text at the first start-up
  bool setAvailable_ = true;
  bool setRunning_ = false;
  // The set point last sent whole, as the face shows it; the face gets it
  // back for a text that is no set point.
  QString lastSent_ = QStringLiteral("20.0");
  // The request of the Set command asked for, until the command reads it;
  // `requestRead_` from then until it ends.
  std::optional<SetRequest> request_;
  bool requestRead_ = false;
  std::optional<SetOutcome> outcome_;  // of the Set command running
  std::vector<SetDone> waiting_;       // who asked for it
};

}  // namespace panel

#endif
