// Whether Qt will find somewhere to show the window, asked before the
// QApplication is made: without a display Qt's platform plugin aborts the
// program with a core dump, where Quorvin should say so in one line and end
// with status 1.
#ifndef QUORVIN_OPTIONS_DISPLAYCHECK_H
#define QUORVIN_OPTIONS_DISPLAYCHECK_H

#include <QProcessEnvironment>
#include <QString>
#include <memory>

#include "options/Options.h"

namespace options {

struct DisplayCheck {
  bool available = false;
  QString platform;  // the platform plugin that would be used, when available
  QString reason;    // when not available: one line, without the program's name
  // The X display's connection the check opened, kept open until this is
  // dropped: drop it once Qt has connected. An X server whose last client
  // leaves starts over and refuses connections meanwhile (a kiosk's X
  // started with Quorvin as its only client), so a check that connected and
  // left at once would reset it under Qt's own connect, or under another
  // copy's check. Empty for every other platform.
  std::shared_ptr<void> connection;
};

// Goes through the platform plugins Qt would try, in Qt's order: -platform,
// else $QT_QPA_PLATFORM (a list split by ';'), else Wayland in a Wayland
// session that is not GNOME's, then X11. X11 counts when a connection to
// its display (-display, else $DISPLAY) opens; Wayland when its socket
// ($WAYLAND_DISPLAY, else wayland-0, in $XDG_RUNTIME_DIR) takes a
// connection. Every other plugin (offscreen, minimal, eglfs, ...) was asked
// for by name and counts as available. Opens one connection to each
// display it tries, and closes each but the X display's it found (see
// `connection`); blocks for no longer than a local connect.
DisplayCheck CheckDisplay(const CommandLine& options, const QProcessEnvironment& environment =
                                                          QProcessEnvironment::systemEnvironment());

// Prints "quorvin: <reason>" to standard error; returns 1, the exit status.
int NoDisplay(const DisplayCheck& check);

}  // namespace options

#endif
