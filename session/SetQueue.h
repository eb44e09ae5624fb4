// The one queue of a module's Set requests: every asker (the window's Set
// button, the control socket, a set-point program, MQTT) hands it a request
// with its value and its name, and the queue decides which goes to the
// front panel when. Only one request is with the panel at a time; the
// others wait here, each by its asker's rule:
// - Wait: its turn, in the order asked (the window, the control socket);
// - Newest: a newer request of the same asker takes its place while it
//   waits (MQTT: a slider sends many);
// - Program: a program's step, withdrawn the moment its program pauses or
//   ends, also during the Set command's pause;
// - Last: a program's end or abort set point, the very next Set: it takes
//   the place of its program's own request still in its pause, else goes
//   right after the exchange running; it never goes out after another
//   asker's Set, and one asked while it waits takes its place.
// Every request hears one outcome, exactly once; once the module is
// stopped (Quorvin closing) nothing more is sent and every request left is
// refused so.
//
// Everything runs on the thread of the module's message loop.
#ifndef QUORVIN_SESSION_SETQUEUE_H
#define QUORVIN_SESSION_SETQUEUE_H

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controller/Events.h"
#include "panel/FrontPanel.h"

namespace session {

enum class SetPolicy { Wait, Newest, Program, Last };

class SetQueue : private controller::ControllerListener {
 public:
  using Done = std::function<void(const panel::SetOutcome&)>;
  // Hears each Set as it is asked for, with its asker's source ("" for the
  // window's Set button).
  using AskListener = std::function<void(const QString& source)>;

  // Listens to the panel's controller for the stop; the panel must outlive
  // the queue.
  explicit SetQueue(panel::FrontPanel& panel);
  // Every request still waiting is refused: Quorvin is closing.
  ~SetQueue() override;
  SetQueue(const SetQueue&) = delete;
  SetQueue& operator=(const SetQueue&) = delete;

  // Whether a Set asked for has not ended: waiting here or with the panel.
  bool Busy() const;
  // Whether a Set can run at all: false in demo mode and for a module that
  // did not answer at start (Ask refuses then, with WhyUnavailable()).
  bool Available() const;
  // One sentence for a person: why no Set can run now.
  QString WhyUnavailable() const;

  // Asks for `request` by `policy`. `done` hears the outcome exactly once,
  // now when the request is refused (no Set can run, the module stopped,
  // another asker's Set is under way for a Last) or later: Sent with the
  // value sent, Refused (the text is no set point), NotReached (a frame not
  // written, or the Set ended in an error), Withdrawn (taken back by the
  // asker's rule).
  void Ask(panel::SetRequest request, SetPolicy policy, Done done);
  // Takes back every request of `source` that has not been read yet
  // (waiting, or the Set command's pause): each hears Withdrawn with `why`
  // at once, and the command in its pause ends without a frame.
  void Withdraw(const QString& source, const QString& why);

  // `listener` hears every Set asked for from now on; listeners live as
  // long as the queue.
  void AddAskListener(AskListener listener);

  // The text a request carries for `celsius`: tenths cut toward zero, as
  // the wire carries them, with the box's decimal separator.
  static QString TextOf(double celsius);

 private:
  struct Entry {
    uint64_t id = 0;
    panel::SetRequest request;
    SetPolicy policy = SetPolicy::Wait;
    Done done;  // empty once answered
  };
  static void Answer(Entry& entry, const panel::SetOutcome& outcome);
  void Pump();
  void Ended(uint64_t id, const panel::SetOutcome& outcome);
  void RefuseAll(const QString& why);
  void OnStopped(int64_t wallMs) override;

  panel::FrontPanel& panel_;
  std::deque<Entry> waiting_;
  std::optional<Entry> running_;  // with the panel
  uint64_t nextId_ = 1;
  bool stopped_ = false;
  std::vector<AskListener> listeners_;
  // The panel's answers that come after the queue has gone find this empty.
  std::shared_ptr<SetQueue*> self_;
};

}  // namespace session

#endif
