// Whether Qt will find somewhere to show the window, asked before the
// QApplication is made: without a display Qt's platform plugin aborts the
// program with a core dump, where Quorvin should say so in one line and end
// with status 1.
#ifndef QUORVIN_OPTIONS_DISPLAYCHECK_H
#define QUORVIN_OPTIONS_DISPLAYCHECK_H

#include <QProcessEnvironment>
#include <QString>

#include "options/Options.h"

namespace options {

struct DisplayCheck {
  bool available = false;
  QString platform;  // the platform plugin that would be used, when available
  QString reason;    // when not available: one line, without the program's name
};

// Goes through the platform plugins Qt would try, in Qt's order: -platform,
// else $QT_QPA_PLATFORM (a list split by ';'), else Wayland in a Wayland
// session that is not GNOME's, then X11. X11 counts when a connection to
// its display (-display, else $DISPLAY) opens; Wayland when its socket
// ($WAYLAND_DISPLAY, else wayland-0, in $XDG_RUNTIME_DIR) takes a
// connection. Every other plugin (offscreen, minimal, eglfs, ...) was asked
// for by name and counts as available. Opens and closes one connection to
// each display it tries; blocks for no longer than a local connect.
DisplayCheck CheckDisplay(const CommandLine& options, const QProcessEnvironment& environment =
                                                          QProcessEnvironment::systemEnvironment());

// Prints "quorvin: <reason>" to standard error; returns 1, the exit status.
int NoDisplay(const DisplayCheck& check);

}  // namespace options

#endif
