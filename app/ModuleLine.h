// How a window tells its module apart from a lab's others: a line at its
// foot, between About and Upgrade, naming the module and, in red, the
// active alarms (the title bar, where they also stand, is cut short by the
// window manager); and where the window opens, beside the others rather
// than on top of them. The default module's window without an alarm shows
// no line: its layout and its picture stay as they always were.
#ifndef QUORVIN_APP_MODULELINE_H
#define QUORVIN_APP_MODULELINE_H

#include <QPoint>
#include <QSize>
#include <QString>

#include "platform/Forms.h"

namespace app {

class ModuleLine {
 public:
  // Adds the line's label to `window` (hidden), which owns it.
  explicit ModuleLine(platform::Form& window);

  // The module's name; empty for the default module.
  void SetModule(const QString& name);
  // The active alarms as the title names them; empty: none.
  void SetAlarms(const QString& alarms);

  platform::Label* Label() const { return label_; }

 private:
  void Show();

  platform::Label* label_;
  QString module_;
  QString alarms_;
};

// Where a window of `window` size opens on a screen of `screen` size, at
// the module's place (options::ModuleProfile::place): place 0 centred, as
// the window always opened; each further place `stride` pixels to the
// right of the one before, going on from the screen's left edge one row
// lower when the screen ends, and from the top again below its foot.
QPoint PlacedOrigin(QSize screen, QSize window, int stride, int place);

}  // namespace app

#endif
