// Desktop notifications with the real parts: a private session bus, dunst
// under Xvfb as the notification server, and dbus-monitor recording every
// call the notifier makes. The notifier's repeat runs on a clock the test
// drives.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "DesktopSession.h"
#include "notify/AlarmService.h"
#include "notify/DesktopNotifier.h"

namespace notify {
namespace {

// A fixed start, so every due time can be written as kT0 plus multiples of kRepeatMs.
constexpr int64_t kT0 = 1792879200000;
constexpr int64_t kRepeatMs = 300000;

// Fills the two temperatures with 21.4 and 20.0; the Deviation body is checked for "21.4 °C".
alarms::AlarmEvent Event(alarms::EventType type, alarms::Kind kind, int sensor, int64_t atMs) {
  return alarms::AlarmEvent{type, kind, sensor, atMs, 21.4, 20.0, {}};
}

class NotifierTest : public testing::Test {
 protected:
  // Each test gets its own bus and monitor but no notification server; tests that need one start
  // it, and one starts it late. The test is skipped, not failed, when a program is missing.
  void SetUp() override {
    const QString missing = DesktopSession::Missing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(session_.StartBus()) << session_.Error().toStdString();
    ASSERT_TRUE(session_.StartMonitor()) << session_.Error().toStdString();
  }
  // The clock is now_, which the tests set by hand, so a repeat goes out only when Advance is
  // given a time at or past NextDueMs.
  std::unique_ptr<DesktopNotifier> MakeNotifier(QDBusConnection bus) {
    return std::make_unique<DesktopNotifier>(
        bus, [this] { return now_; }, [this](const QString& line) { log_ << line; }, kRepeatMs,
        QStringLiteral("invalid.quorvin.quorvin"));
  }
  // Waits until the notifier has its answers and the monitor has seen
  // `count` calls.
  std::vector<SeenNotify> Seen(DesktopNotifier& notifier, size_t count) {
    std::vector<SeenNotify> seen;
    // Polls until no call awaits an answer, at least `count` calls are recorded, and the last one
    // is answered; without a server no answer can come, so that last check is dropped. It returns
    // what was seen even after 10 s, for the size assertion to report.
    DesktopSession::WaitFor([&] {
      seen = session_.Notifies();
      return notifier.Waiting() == 0 && seen.size() >= count &&
             (seen.empty() || seen.back().answeredId != -1 || !session_.NotificationServer());
    });
    return seen;
  }

  DesktopSession session_;
  int64_t now_ = kT0;
  QStringList log_;
};

// A raise at kT0 is due again at kT0 + 300000. At the due time a second Notify replaces the first
// by its id, so dunst still shows one. The clear lowers the urgency to 1 and passes -1, which
// leaves the timeout to the server.
TEST_F(NotifierTest, RaiseRepeatsUntilAcknowledgedAndClearReplacesIt) {
  ASSERT_TRUE(session_.StartNotificationServer()) << session_.Error().toStdString();
  auto notifier = MakeNotifier(session_.Bus());

  notifier->OnAlarmEvent(Event(alarms::EventType::Raise, alarms::Kind::Deviation, 1, now_));
  auto seen = Seen(*notifier, 1);
  ASSERT_EQ(seen.size(), 1u);
  const long id = seen[0].answeredId;
  EXPECT_GT(id, 0);
  EXPECT_EQ(seen[0].appName, QStringLiteral("Quorvin"));
  EXPECT_EQ(seen[0].replacesId, 0u);
  EXPECT_EQ(seen[0].summary, QStringLiteral("Deviation on sensor 1"));
  EXPECT_TRUE(seen[0].body.contains(QStringLiteral("21.4 °C"))) << seen[0].body.toStdString();
  EXPECT_EQ(seen[0].urgency, 2);
  EXPECT_EQ(seen[0].expireTimeout, 0);
  // dunst's own count confirms the notification is shown, not only sent.
  EXPECT_EQ(session_.Displayed(), 1);

  EXPECT_EQ(notifier->NextDueMs(), kT0 + kRepeatMs);
  // The Advance 1 ms early must send nothing: if it did, three calls would be seen here instead of
  // two.
  now_ = kT0 + kRepeatMs - 1;
  notifier->Advance(now_);
  now_ = kT0 + kRepeatMs;
  notifier->Advance(now_);
  seen = Seen(*notifier, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].replacesId, static_cast<uint>(id));  // the same notification, shown again
  EXPECT_EQ(seen[1].urgency, 2);
  EXPECT_EQ(session_.Displayed(), 1);

  notifier->OnAlarmEvent(
      Event(alarms::EventType::Acknowledge, alarms::Kind::Deviation, 1, now_ + 1000));
  EXPECT_EQ(notifier->NextDueMs(), std::nullopt);
  // Time moves four intervals past the acknowledgement, so the clear is the third call only if the
  // repeats stopped.
  for (int i = 1; i <= 3; ++i) notifier->Advance(now_ + i * kRepeatMs);
  now_ += 4 * kRepeatMs;
  notifier->OnAlarmEvent(Event(alarms::EventType::Clear, alarms::Kind::Deviation, 1, now_));
  seen = Seen(*notifier, 3);
  ASSERT_EQ(seen.size(), 3u);  // no repeat after the acknowledgement
  EXPECT_EQ(seen[2].replacesId, static_cast<uint>(id));
  EXPECT_EQ(seen[2].summary, QStringLiteral("Cleared: Deviation on sensor 1"));
  EXPECT_EQ(seen[2].urgency, 1);
  EXPECT_EQ(seen[2].expireTimeout, -1);
  // Every call was answered, so nothing reached the log.
  EXPECT_TRUE(log_.isEmpty()) << log_.join('\n').toStdString();
}

// With a bus but no server, both raises fail with the bus's ServiceUnknown error, yet only one
// line is logged. Once dunst is up, the next Advance sends both again and logs the recovery.
TEST_F(NotifierTest, WithoutTheServiceItGoesOnSayingSoOnceAndRecovers) {
  auto notifier = MakeNotifier(session_.Bus());
  notifier->OnAlarmEvent(
      Event(alarms::EventType::Raise, alarms::Kind::Lost, alarms::kNoSensor, now_));
  notifier->OnAlarmEvent(
      Event(alarms::EventType::Raise, alarms::Kind::Back, alarms::kNoSensor, now_));
  // Failed calls count as waiting until their error replies arrive.
  ASSERT_TRUE(DesktopSession::WaitFor([&] { return notifier->Waiting() == 0; }));
  ASSERT_EQ(log_.size(), 1) << log_.join('\n').toStdString();
  EXPECT_TRUE(log_[0].contains(QStringLiteral("ServiceUnknown"))) << log_[0].toStdString();

  // The desktop comes up later: the next notification gets through.
  ASSERT_TRUE(session_.StartNotificationServer()) << session_.Error().toStdString();
  now_ += kRepeatMs;
  notifier->Advance(now_);
  // The monitor also recorded the two failed calls, so the resent ones are the third and fourth.
  const auto seen = Seen(*notifier, 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_GT(seen[2].answeredId, 0);
  EXPECT_EQ(seen[2].urgency, 2);  // the lost module is an alarm
  EXPECT_EQ(seen[3].urgency, 1);  // the "press Set" notice is not
  EXPECT_EQ(log_.size(), 2);
  EXPECT_EQ(log_.back(), QStringLiteral("desktop notifications work again"));
}

// The address is a socket path that does not exist, so the connection never works. Three raises
// and three repeats over it must log once. The named connection is removed at the end so it does
// not stay in Qt's registry.
TEST_F(NotifierTest, NoSessionBusAtAll) {
  auto notifier = MakeNotifier(QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/quorvin-test-bus"), QStringLiteral("nowhere")));
  for (int i = 0; i < 3; ++i) {
    notifier->OnAlarmEvent(Event(alarms::EventType::Raise, alarms::Kind::Deviation, 1, now_));
    notifier->Advance(now_ += kRepeatMs);
  }
  EXPECT_EQ(log_.size(), 1) << log_.join('\n').toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// SIGSTOP freezes dunst, so the call goes out but no answer can come. OnAlarmEvent must still
// return within 5 s with one call waiting. After SIGCONT, dunst answers the queued call with an
// id.
TEST_F(NotifierTest, AHungServerDoesNotHoldUpTheCaller) {
  ASSERT_TRUE(session_.StartNotificationServer()) << session_.Error().toStdString();
  auto notifier = MakeNotifier(session_.Bus());
  const qint64 pid = session_.NotificationServer()->processId();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  QElapsedTimer timer;
  timer.start();
  notifier->OnAlarmEvent(Event(alarms::EventType::Raise, alarms::Kind::LimitHigh, 2, now_));
  // D-Bus would wait 25 s for an answer; the call is only sent.
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(notifier->Waiting(), 1);
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  const auto seen = Seen(*notifier, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GT(seen[0].answeredId, 0);
  EXPECT_EQ(seen[0].summary, QStringLiteral("High limit on sensor 2"));
}

// One service feeds both notifications and a command. A set-point alarm raises, then the settings
// turn both off, and each output still gets the clear: a second Notify with a "Cleared:" summary,
// and a second command run.
TEST_F(NotifierTest, TheServiceFeedsItsOutputsAndTheyHearTheClearsWhenTurnedOff) {
  ASSERT_TRUE(session_.StartNotificationServer()) << session_.Error().toStdString();
  alarms::AlarmSettings settings;
  settings.enabled = true;
  settings.command = QStringLiteral("echo \"$QUORVIN_ALARM_EVENT $QUORVIN_ALARM_KIND\"");
  AlarmService service(
      settings, [this] { return session_.Bus(); }, [this] { return now_; },
      [this](const QString& line) { log_ << line; });
  ASSERT_TRUE(service.Notifying());
  ASSERT_TRUE(service.Commanding());
  service.Engine().OnSetPointNotReached(now_);
  settings.enabled = false;
  // The clears that follow are what turning the outputs off sends.
  service.Apply(settings);
  EXPECT_FALSE(service.Notifying());
  EXPECT_FALSE(service.Commanding());
  ASSERT_TRUE(DesktopSession::WaitFor([&] { return session_.Notifies().size() == 2; }));
  EXPECT_EQ(session_.Notifies()[1].summary,
            QStringLiteral("Cleared: Set point did not reach the module"));
  // Both runs finish, though the command is off now.
  EXPECT_TRUE(DesktopSession::WaitFor([&] { return log_.size() == 2; }));
  EXPECT_EQ(log_, (QStringList{"alarm command: raise set_not_reached",
                               "alarm command: clear set_not_reached"}));
}

// The program itself on this session, its module lost: the notification
// goes out over the session bus with critical urgency, the operator's
// command runs, and the program still ends cleanly.
TEST_F(NotifierTest, TheProgramTellsALostModuleOverTheSessionBus) {
  // Runs the real program on this test's bus with its module unplugged at 3 s. It checks the first
  // Notify the program sends, the line its command wrote, and a clean exit.
  ASSERT_TRUE(session_.StartNotificationServer()) << session_.Error().toStdString();
  QTemporaryDir home;
  const QDir dir(home.path());
  ASSERT_TRUE(dir.mkpath(QStringLiteral(".config/quorvin")));
  QFile command(dir.filePath(QStringLiteral("command.sh")));
  ASSERT_TRUE(command.open(QIODevice::WriteOnly));
  command.write(
      "#!/bin/sh\necho \"$QUORVIN_ALARM_EVENT $QUORVIN_ALARM_KIND\" >>\"$HOME/commands\"\n");
  command.close();
  command.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile settings(dir.filePath(QStringLiteral(".config/quorvin/quorvin.conf")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  // lost_after_s=10 raises the loss 10 s after the last reading; the command script appends event
  // and kind to $HOME/commands.
  settings.write(QStringLiteral("[alarms]\nenabled=true\nlost_after_s=10\ncommand=%1\n")
                     .arg(command.fileName())
                     .toUtf8());
  settings.close();

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The inherited config folders and displays are dropped, and XDG_CONFIG_DIRS names a folder
  // never created, so only the settings file above is read.
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QLatin1String(key));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("no-system-settings")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  // offscreen lets the program run with no display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The program's session bus is the one where dunst and the monitor are.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session_.Address());
  env.insert(QStringLiteral("QUORVIN_SIM"), QStringLiteral("unplug=3"));
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(QUORVIN_SIM_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted());

  // The bridge goes at 3 s; the alarm 10 s after the last reading.
  const auto lost = [&] {
    for (const SeenNotify& n : session_.Notifies())
      if (n.summary == QStringLiteral("Module lost")) return true;
    return false;
  };
  bool told = false;
  // Up to four 10 s waits, 40 s in all, since the loss comes only about 13 s in.
  for (int i = 0; i < 4 && !told; ++i) told = DesktopSession::WaitFor(lost);
  // The program is stopped before any assertion, so a failed wait does not leave it running; on
  // SIGTERM it must exit by itself with code 0.
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(15000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  ASSERT_TRUE(told) << "no \"Module lost\" notification";
  const std::vector<SeenNotify> seen = session_.Notifies();
  // The loss must be the first notification the program sent, with critical urgency 2.
  EXPECT_EQ(seen.front().summary, QStringLiteral("Module lost"));
  EXPECT_EQ(seen.front().urgency, 2);
  EXPECT_EQ(seen.front().appName, QStringLiteral("Quorvin"));
  QFile commands(dir.filePath(QStringLiteral("commands")));
  ASSERT_TRUE(commands.open(QIODevice::ReadOnly));
  // Exactly one line: the command ran once, for the raise, before the program stopped.
  EXPECT_EQ(commands.readAll(), QByteArray("raise lost\n"));
}

}  // namespace
}  // namespace notify
