/*
 * Builds and tears down a private desktop for tests. StartBus writes a bus configuration into the
 * temporary folder, runs dbus-daemon on it and connects under a fixed connection name.
 * StartMonitor and StartNotificationServer then start dbus-monitor, Xvfb and dunst through Start,
 * which gives each child the bus address and display learned so far. StartBus must therefore come
 * first, or later children get no bus address. Notifies parses dbus-monitor's text output into one
 * record per Notify call, matched to its reply by sender and serial; Displayed asks dunst itself,
 * and WaitFor is the polling loop used throughout.
 */
#include "DesktopSession.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

// Each WaitFor, and each wait for a child's first output, gives up after 10 s.
constexpr int kStartMs = 10000;
// A named connection, so Bus() can find it again from any method and the destructor can drop it by
// name.
const QString kConnectionName = QStringLiteral("quorvin-test-session");
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// A session bus's usual configuration would start the notification server
// by itself at the first call to it (D-Bus activation of dunst's service
// file): this one has no service folders, so that a test decides when the
// server is there. Any client may own names and watch (dbus-monitor).
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

DesktopSession::DesktopSession() = default;

// Drops the test's connection before the bus goes. It then stops the monitor and dunst before the
// display and bus they use: each gets SIGTERM and 3 s, then SIGKILL and another 3 s.
DesktopSession::~DesktopSession() {
  QDBusConnection::disconnectFromBus(kConnectionName);
  for (auto* p : {&monitor_, &dunst_, &xvfb_, &bus_}) {
    // A null pointer is a part never started, and a process already ended needs no signal.
    if (*p && (*p)->state() != QProcess::NotRunning) {
      (*p)->terminate();
      if (!(*p)->waitForFinished(3000)) {
        (*p)->kill();
        (*p)->waitForFinished(3000);
      }
    }
    p->reset();
  }
}

// Checks PATH for each program. For example, with only Xvfb absent it returns "not installed: Xvfb
// (...)"; with all four found it returns an empty string, which callers read as "do not skip".
QString DesktopSession::Missing() {
  QStringList missing;
  for (const char* program : {"dbus-daemon", "dbus-monitor", "dunst", "Xvfb"}) {
    if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) missing << program;
  }
  if (missing.isEmpty()) return {};
  return QStringLiteral("not installed: %1 (Debian packages dbus-daemon, dbus-bin, dunst, xvfb)")
      .arg(missing.join(QStringLiteral(", ")));
}

// The inherited bus and display are removed, and HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point
// into the temporary folder. Stderr always goes to `log` there. Stdout goes to `out` only when one
// is given; otherwise it stays readable through the QProcess, which is how the bus address and
// Xvfb's display number are read. It does not wait for the start.
std::unique_ptr<QProcess> DesktopSession::Start(const QString& program, const QStringList& args,
                                                const QString& log, const QString& out) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Nothing of the developer's own desktop: their bus, display, settings.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
    env.remove(QLatin1String(name));
  }
  env.insert(QStringLiteral("HOME"), dir_.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath("config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
  // address_ is empty until StartBus has read it, so dbus-daemon itself starts without one.
  if (!address_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  if (!display_.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display_);
  process->setProcessEnvironment(env);
  process->setStandardErrorFile(dir_.filePath(log));
  if (!out.isEmpty()) process->setStandardOutputFile(dir_.filePath(out));
  process->start(program, args);
  return process;
}

// done() is checked before the first event pass, so a condition already true returns at once;
// false comes only once 10 s from the call have passed.
bool DesktopSession::WaitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(kStartMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is waiting: without a
    // pause the wait would take a whole core.
    QThread::msleep(10);
  }
  return true;
}

// --print-address=1 makes dbus-daemon write its address on stdout, and the first line is taken as
// that address. --nofork keeps the daemon as the child that QProcess tracks and the destructor
// stops.
bool DesktopSession::StartBus() {
  const QString socket = dir_.filePath("bus");
  QFile config(dir_.filePath("bus.conf"));
  if (!config.open(QIODevice::WriteOnly)) return false;
  config.write(QString::fromLatin1(kBusConfig).arg(socket).toUtf8());
  config.close();
  bus_ = Start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")},
               QStringLiteral("bus.log"));
  if (!bus_->waitForReadyRead(kStartMs)) {
    error_ = QStringLiteral("dbus-daemon did not start");
    return false;
  }
  address_ = QString::fromUtf8(bus_->readLine()).trimmed();
  // error_ is set only when the connection fails; the result is whether it is connected.
  const QDBusConnection bus = QDBusConnection::connectToBus(address_, kConnectionName);
  if (!bus.isConnected()) error_ = QStringLiteral("no connection to ") + address_;
  return bus.isConnected();
}

// Finds the connection StartBus opened by name. Before StartBus, or after the destructor dropped
// it, this connection is not connected.
QDBusConnection DesktopSession::Bus() const {
  return QDBusConnection(kConnectionName);
}

bool DesktopSession::StartMonitor() {
  // Matches method calls on the notifications interface and every method return, so both a Notify
  // and the reply carrying its id reach monitor.txt.
  monitor_ = Start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--address"), address_,
                    QStringLiteral("type='method_call',interface='org.freedesktop.Notifications'"),
                    QStringLiteral("type='method_return'")},
                   QStringLiteral("monitor.log"), QStringLiteral("monitor.txt"));
  // It has become a monitor once the bus has told it that it lost its name.
  QFile out(dir_.filePath("monitor.txt"));
  // The file is opened once it exists, and reads accumulate, so a NameLost split across two reads
  // is still found.
  QByteArray seen;
  if (!WaitFor([&] {
        if (!out.isOpen()) out.open(QIODevice::ReadOnly);
        seen += out.readAll();
        return seen.contains("member=NameLost");
      })) {
    error_ = QStringLiteral("dbus-monitor did not start");
    return false;
  }
  return true;
}

bool DesktopSession::StartNotificationServer() {
  // -displayfd 1 makes Xvfb pick a free display and write its number on stdout; -nolisten tcp
  // keeps it to the local socket.
  xvfb_ = Start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp")},
                QStringLiteral("xvfb.log"));
  // Xvfb picks a free display and writes its number once it takes clients.
  if (!xvfb_->waitForReadyRead(kStartMs)) {
    error_ = QStringLiteral("Xvfb did not start");
    return false;
  }
  // A number read as "99" becomes ":99", which Start then gives dunst as DISPLAY.
  display_ = QStringLiteral(":") + QString::fromUtf8(xvfb_->readLine()).trimmed();
  // dunst is ready once it owns kService, which the loop asks the bus daemon about.
  dunst_ = Start(QStringLiteral("dunst"), {}, QStringLiteral("dunst.log"));
  QDBusConnection bus = Bus();
  if (!WaitFor([&] { return bus.interface()->isServiceRegistered(kService).value(); })) {
    error_ = QStringLiteral("dunst did not take the notification service");
    return false;
  }
  return true;
}

int DesktopSession::Displayed() const {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.dunstproject.cmd0") << QStringLiteral("displayedLength");
  const QDBusReply<QDBusVariant> reply = Bus().call(get);
  // -1 sets a failed call, such as no server on the bus, apart from a count of 0.
  return reply.isValid() ? reply.value().variant().toInt() : -1;
}

// Returns an empty list when the monitor has written nothing yet. A Notify header gives sender and
// serial; a return header gives destination and reply_serial. Each call then takes the uint32 of
// the return keyed the same: a call from :1.5 with serial 12 gets the id of the return keyed
// ":1.5/12".
std::vector<SeenNotify> DesktopSession::Notifies() const {
  QFile file(dir_.filePath("monitor.txt"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Messages begin at the margin; their arguments are indented under them.
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  // The captures are: 1 kind, 2 sender, 3 destination, 4 serial, 5 reply_serial (returns only).
  const QRegularExpression header(
      QStringLiteral(R"(^(method call|method return) .*sender=(\S+) -> destination=(\S+) )"
                     R"(serial=(\d+)(?: reply_serial=(\d+))?)"));
  // Takes a string or integer argument's text, without its quotes.
  const QRegularExpression value(QStringLiteral(R"re(^\s+(string|uint32|int32) "?(.*?)"?$)re"));
  const QRegularExpression urgency(QStringLiteral(R"(^\s+variant\s+byte (\d+))"));
  struct Call {
    QString sender, serial;
    SeenNotify notify;
  };
  std::vector<Call> calls;
  std::vector<std::pair<QString, long>> answers;  // "destination/reply_serial", id
  enum { None, Notify, Return } in = None;
  QStringList values;
  bool nextIsUrgency = false;
  // Ends the current message. A Notify's top-level values are app name, replaces id, icon, summary
  // and body, followed by the expire timeout once the more deeply indented actions and hints are
  // skipped; that is why the last value is read as the timeout. With fewer than six values the
  // record keeps its defaults.
  const auto finish = [&] {
    if (in == Notify && values.size() >= 6) {
      SeenNotify& n = calls.back().notify;
      n.appName = values[0];
      n.replacesId = values[1].toUInt();
      n.summary = values[3];
      n.body = values[4];
      n.expireTimeout = values.back().toInt();
    }
    in = None;
    values.clear();
  };
  for (const QString& line : lines) {
    if (const auto m = header.match(line); m.hasMatch()) {
      // A header that is neither a Notify call nor a return leaves `in` at None, so its argument
      // lines are skipped.
      finish();
      if (m.captured(1) == u"method call" && line.contains(u"member=Notify")) {
        in = Notify;
        calls.push_back({m.captured(2), m.captured(4), {}});
      } else if (m.captured(1) == u"method return") {
        in = Return;
        answers.push_back({m.captured(3) + u'/' + m.captured(5), -1});
      }
      continue;
    }
    // Any other unindented line also ends the current message.
    if (!line.isEmpty() && !line.front().isSpace()) finish();
    if (in == None) continue;
    // The urgency is the first variant byte after the "urgency" key, at whatever depth it appears.
    if (in == Notify && line.contains(u"string \"urgency\"")) nextIsUrgency = true;
    if (const auto m = urgency.match(line); m.hasMatch() && nextIsUrgency) {
      calls.back().notify.urgency = m.captured(1).toInt();
      nextIsUrgency = false;
    }
    // Exactly three leading spaces marks a top-level argument; deeper lines belong to arrays and
    // dictionaries.
    if (line.startsWith(QLatin1String("   ")) && !line.startsWith(QLatin1String("    "))) {
      if (const auto m = value.match(line); m.hasMatch()) {
        values << m.captured(2);
        if (in == Return && m.captured(1) == u"uint32")
          answers.back().second = m.captured(2).toLong();
      }
    }
  }
  // Ends the last message, which no later header closes.
  finish();
  std::vector<SeenNotify> out;
  for (Call& call : calls) {
    for (const auto& [key, id] : answers) {
      // When several returns match, the last one wins; a call with none keeps -1.
      if (key == call.sender + u'/' + call.serial) call.notify.answeredId = id;
    }
    out.push_back(call.notify);
  }
  return out;
}
