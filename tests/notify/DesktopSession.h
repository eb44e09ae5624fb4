// A desktop session of a test's own, from Debian's real parts: a private
// session bus (dbus-daemon), an X server (Xvfb), a notification server
// (dunst) on them, and dbus-monitor recording what goes to that server.
// Everything it starts it stops when it goes, and it never touches the
// developer's own session: the bus has its own socket in a temporary
// folder, and nothing finds it but the test.
#ifndef QUORVIN_TESTS_ALARMS_DESKTOPSESSION_H
#define QUORVIN_TESTS_ALARMS_DESKTOPSESSION_H

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Qt's strings as text in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// One Notify call as dbus-monitor saw it, with the id its answer gave.
struct SeenNotify {
  QString appName;
  uint replacesId = 0;
  QString summary;
  QString body;
  int urgency = -1;  // the "urgency" hint; -1 when absent
  int expireTimeout = 0;
  long answeredId = -1;  // -1: no answer seen
};

class DesktopSession {
 public:
  DesktopSession();
  // Stops what is running: the monitor, the notification server, the X
  // server, the bus.
  ~DesktopSession();

  // The programs missing from PATH among those the session needs, as a
  // one-line reason to skip; empty when all are there.
  static QString Missing();

  // Each returns false with Error() set when its part does not come up
  // within 10 s.
  bool StartBus();
  bool StartMonitor();             // after StartBus
  bool StartNotificationServer();  // after StartBus; brings up Xvfb first
  QString Error() const { return error_; }

  // A connection to the session's bus, as the program would have to its own.
  QDBusConnection Bus() const;
  // The bus's address, for DBUS_SESSION_BUS_ADDRESS of a program started
  // on this session.
  QString Address() const { return address_; }
  QProcess* NotificationServer() { return dunst_.get(); }

  // Handles events until `done` or 10 s; returns `done()`.
  static bool WaitFor(const std::function<bool()>& done);
  // Every Notify call the monitor has recorded so far.
  std::vector<SeenNotify> Notifies() const;
  // How many notifications the server shows now.
  int Displayed() const;

 private:
  std::unique_ptr<QProcess> Start(const QString& program, const QStringList& args,
                                  const QString& log, const QString& out = {});

  QTemporaryDir dir_;
  QString address_;
  QString display_;
  QString error_;
  std::unique_ptr<QProcess> bus_, xvfb_, dunst_, monitor_;
};

#endif
