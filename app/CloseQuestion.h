// Closing the window while a set-point program runs or is paused asks
// first: the close box is easy to hit, a closed Quorvin stops driving the
// module, and the program goes on only if Quorvin is started again within
// its resume window. Only the desktop's close asks (MainWindow's
// OnOperatorClose): Ctrl-C, SIGTERM, a service's stop and a program's own
// end close without a word. The question is a window of its own, not a
// loop inside the close, so the readings, the record and every other asker
// go on while it stands.
#ifndef QUORVIN_APP_CLOSEQUESTION_H
#define QUORVIN_APP_CLOSEQUESTION_H

#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "app/MainWindow.h"

namespace app {

class CloseQuestion {
 public:
  // `active`: one sentence on the program that runs or is paused, empty
  // when none (ProgramRun::ActiveText). `window` must outlive this.
  CloseQuestion(MainWindow& window, std::function<QString()> active);
  ~CloseQuestion();
  CloseQuestion(const CloseQuestion&) = delete;
  CloseQuestion& operator=(const CloseQuestion&) = delete;

  // Whether the desktop's close goes on now: yes with no program active;
  // else the question opens (or comes to the front) and the window stays,
  // until the operator answers Close.
  bool Allow();

  // The question while it stands, else null.
  QMessageBox* Box() const { return box_.data(); }

 private:
  MainWindow& window_;
  std::function<QString()> active_;
  QPointer<QMessageBox> box_;
};

}  // namespace app

#endif
