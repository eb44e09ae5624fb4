// Who may use the link, and when: the one place where the front panel's
// sequences ask before they talk to the controller.
//
// The waits of an exchange handle window messages, so a tick, a click, Enter
// or a close can arrive while another handler is in the middle of a
// sequence. The gate keeps them from ever interleaving on the link:
// - a refresh tick while any sequence runs is skipped (not made up);
// - a Set command during the start-up or a refresh is deferred until that
//   sequence has ended; several requests while one waits make one;
// - a close while a sequence runs is remembered; the sequence gives up at
//   its next boundary (the end of an exchange, or of a pause), then the stop
//   sequence runs alone and the program ends; a close with nothing running
//   stops at once;
// - nothing runs once the stop sequence has started.
// An error in a sequence is shown in the error box once the link is free
// again (unless the program is closing).
//
// Everything runs on the window thread; the sequences wait.
#ifndef QUORVIN_PANEL_LINKGATE_H
#define QUORVIN_PANEL_LINKGATE_H

#include <functional>
#include <vector>

namespace controller {
class Controller;
}
namespace platform {
class Context;
}

namespace panel {

class LinkGate {
 public:
  enum class Sequence { None, StartUp, Refresh, SetCommand, Stop };

  struct Sequences {
    std::function<void()> setCommand;  // the Set command's steps
    std::function<void()> stop;        // the stop frames (nothing in demo mode)
    std::function<void()> closed;      // the program ends
    // After a Set command, with the link free and the program not closing,
    // before its error (if any) is shown.
    std::function<void()> setEnded;
  };

  // Becomes the exchange boundary hook of `controller`; a gate going away
  // takes its own hook only. Errors are shown through `context`. Both must
  // outlive the gate.
  LinkGate(controller::Controller& controller, platform::Context& context, Sequences sequences);
  ~LinkGate();
  LinkGate(const LinkGate&) = delete;
  LinkGate& operator=(const LinkGate&) = delete;

  Sequence Running() const { return running_; }
  // Whether a Set command waits for the running start-up or refresh.
  bool SetPending() const { return setPending_; }

  // Runs the start-up's steps now; the link is free at the start.
  void RunStartUp(const std::function<void()>& steps);
  // A refresh tick: runs `steps` now, or skips them when the link is in use
  // or the program is closing.
  void Tick(const std::function<void()>& steps);
  // The Set command: now when the link is free, else after the start-up or
  // refresh in progress. Ignored during a Set command and while closing.
  void RequestSet();
  // The program asks to close. True: it may close now (the stop frames have
  // gone out). False: the close waits for the running sequence to give up,
  // or is already under way.
  bool RequestClose();
  // Runs `action` now when no sequence is using the link, else as soon as
  // the running one has ended. For boxes that would otherwise hold a
  // sequence up inside one of its waits.
  void WhenIdle(std::function<void()> action);

  // A boundary between two steps of a sequence: when a close is waiting,
  // gives up the rest of the running sequence. Call after every pause of a
  // sequence; exchanges call it as they end.
  void Boundary();

 private:
  void Run(Sequence kind, const std::function<void()>& steps);
  void AfterSequence();
  void Close();

  controller::Controller& controller_;
  platform::Context& context_;
  Sequences sequences_;
  Sequence running_ = Sequence::None;
  bool setPending_ = false;
  bool closePending_ = false;
  bool closing_ = false;
  std::vector<std::function<void()>> idleActions_;
};

}  // namespace panel

#endif
