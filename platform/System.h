// The few system services the program asks for besides the window toolkit:
// the primary screen's size, the user's data folder, a beep, the desktop's
// "open this address", starting another program and asking the desktop for
// the operator's attention. All run on the window thread; none waits for
// the operator.
#ifndef QUORVIN_PLATFORM_SYSTEM_H
#define QUORVIN_PLATFORM_SYSTEM_H

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace platform {

// The services as a program sees them. Tests put in their own answers; an
// empty function leaves that service to the system.
struct SystemServices {
  std::function<QSize()> screenSize;
  std::function<QString()> dataFolder;
  std::function<void()> beep;
  std::function<bool(const QString& address)> openAddress;
  std::function<bool(const QString& program, const QStringList& arguments)> startProgram;
  std::function<void(QWidget* window)> attention;
  std::function<QString()> missingSerialGroup;

  // The full size of the primary screen in pixels, taskbars and panels
  // included; 0 x 0 without a screen.
  QSize ScreenSize() const;
  // The user's data folder ($XDG_DATA_HOME, else ~/.local/share), whether
  // or not it exists; empty when it cannot be determined. Not created here.
  QString DataFolder() const;
  // Plays the system's default sound.
  void Beep() const;
  // Has the desktop open an address or a path with its own handler. True
  // when the desktop took it.
  bool OpenAddress(const QString& address) const;
  // Starts another program on its own (it goes on when this one ends); true
  // when it started. Does not wait for it.
  bool StartProgram(const QString& program, const QStringList& arguments) const;
  // Asks the desktop to draw the operator to `window` (its task-bar entry
  // flashes or is marked, as the desktop does it) until the window is
  // activated. Takes no focus and raises nothing; does nothing for a window
  // that is active already.
  void RequestAttention(QWidget* window) const;
  // The group that owns the serial ports when this process is not in it and
  // is not root: its name, or its number when it has none. Empty when the
  // process is in it, or when no such group is known. The group is that of
  // the first of /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* not owned by
  // root's group, else the group named dialout, which owns them on Debian.
  QString MissingSerialGroup() const;
};

// Makes the folder `path` and every missing folder above it, each with mode
// 0700 (as the XDG base directory rules ask of the data folder). True when
// the folder exists afterwards; an existing folder keeps its mode.
bool MakePrivateFolder(const QString& path);

}  // namespace platform

#endif
