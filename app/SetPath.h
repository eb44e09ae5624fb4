// The operator's Set path for every asker that is not the window's own
// Set button: the control socket, a set-point program, MQTT. A request is
// the window's Set with the asker's text: the text goes into the set-point
// box, then the panel's Set command runs as the Set button does (its pause,
// the text read after it, refusal, clamp, frames, the reading); the box then
// shows what went out, and the record's rows name the asker as their source.
//
// One Set at a time: a request is refused while another (the window's
// included) has not ended, so that an asker decides itself whether to wait,
// replace or drop what it holds. Everything runs on the window thread.
#ifndef QUORVIN_APP_SETPATH_H
#define QUORVIN_APP_SETPATH_H

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/MainWindow.h"
#include "controlsocket/Panel.h"

namespace app {

class SetPath {
 public:
  using Done = std::function<void(const controlsocket::SetReply&)>;
  // Hears each Set as it is asked for, with its source: "" for the
  // window's Set button, else the asker's source as given to Request.
  using StartListener = std::function<void(const QString& source)>;

  // `setSource` tells the record who asks for the Set commands from now on
  // ("" once a request has ended: the window's); may be empty. The window
  // must outlive the path.
  SetPath(MainWindow& window, std::function<void(const QString& source)> setSource);
  // A request still waiting for its outcome is answered Refused (the
  // program is closing), so that every `done` is called exactly once.
  ~SetPath();
  SetPath(const SetPath&) = delete;
  SetPath& operator=(const SetPath&) = delete;

  // Whether a Set asked for (by the window or through Request) has not
  // ended yet.
  bool Busy() const;
  // Whether a Set can run at all: false in demo mode and for a module that
  // did not answer at start (Request would refuse with WhyUnavailable()).
  bool Available() const;
  // One sentence for a person: why no Set can run now.
  QString WhyUnavailable() const;

  // Runs the operator's Set path with `text` (a set point as a person
  // types it; "." or the locale's separator) on behalf of `source`
  // (record/RecordFormat.h's sources: "quorvinctl:USER", "program:NAME",
  // "mqtt"). `done` is called exactly once on the window thread, now when
  // the request is refused (Busy(), or !Available()), else once the Set
  // has ended: Sent with the value sent, Refused with why (the text was no
  // set point), NotReached when a frame could not be written or the Set
  // ended in an error.
  void Request(const QString& text, const QString& source, Done done);
  // The text Request takes for `celsius`, in tenths cut toward zero as the
  // wire carries them, with the box's decimal separator.
  static QString TextOf(double celsius);

  // `listener` hears every Set asked for from now on. Listeners live as
  // long as the path.
  void AddStartListener(StartListener listener);

 private:
  struct Pending {
    Done done;  // empty once answered
  };
  static void Answer(const std::weak_ptr<Pending>& pending, const controlsocket::SetReply& reply);
  void Started(const QString& source);

  MainWindow& window_;
  std::function<void(const QString&)> setSource_;
  std::shared_ptr<Pending> pending_;
  std::vector<StartListener> listeners_;
};

}  // namespace app

#endif
