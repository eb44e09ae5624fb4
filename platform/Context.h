// What a program takes from outside itself: its clock and waits, its boxes,
// the system's services, the capture of a window's picture, and its own
// state as an application (its title, whether it has ended). main() builds
// one with the system's parts; each test builds its own with a clock it
// drives, a hook that answers every box, and services of its choosing. All
// of the program reaches them through the one context it was given: no
// part of it keeps any of them in a variable of its own.
//
// Everything here runs on the window thread.
#ifndef QUORVIN_PLATFORM_CONTEXT_H
#define QUORVIN_PLATFORM_CONTEXT_H

#include <QImage>
#include <QString>
#include <functional>

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/System.h"

namespace platform {

class Form;

// Renders a form's client area; empty: the form renders itself.
using FormCapture = std::function<QImage(Form& form)>;

class Context {
 public:
  // The loop must outlive the context. The title is the caption of the
  // plain and error boxes; it is never made Qt's application display name,
  // which Qt would append to window titles.
  Context(MessageLoop& loop, const QString& title, SystemServices system = {});
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  MessageLoop& loop;
  Boxes boxes;
  SystemServices system;
  FormCapture capture;

  // Runs an event handler: an exception ends it and its message is shown in
  // the error box (with a full stop added when the message's last character
  // comes after the full stop in character code order); the program goes on.
  void Guarded(const std::function<void()>& handler);

  // Shows `message` in the error box as Guarded shows an error's message.
  void ShowError(QString message);

  // Shows `main` if it is not yet shown and handles messages until it
  // closes or Terminate is called; returns at once if Terminate already
  // was. Returns the exit code, 0.
  int Run(Form& main);
  // Ends the message loop; Run returns (or will return at once). Also ends
  // the loops of open boxes, and works before the loop has started.
  void Terminate();
  bool Terminated() const { return terminated_; }

 private:
  bool terminated_ = false;
};

// A message timer on a context's clock: while enabled, OnTimer runs every
// Interval ms as a message, guarded as every event handler is. Ticks missed
// while the thread is busy are not made up. The context must outlive it.
class Timer {
 public:
  explicit Timer(Context& context) : context_(context) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { SetEnabled(false); }

  std::function<void()> OnTimer;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return interval_; }
  // Takes effect from the next tick on.
  void SetInterval(uint32_t ms) { interval_ = ms; }

 private:
  void Schedule();
  Context& context_;
  bool enabled_ = false;
  uint32_t interval_ = 1000;
  MessageLoop::TimerId pending_ = 0;
};

}  // namespace platform

#endif
