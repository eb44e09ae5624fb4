// The operator's alarm command, run by the real shell: the alarm in its
// environment, its output logged, one run at a time, the time limit on a
// clock the test drives, a failure said once. Times in Europe/Berlin.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <ctime>

#include "DesktopSession.h"
#include "notify/AlarmCommand.h"

namespace notify {
namespace {

constexpr int64_t kT0 = 1792879200500;  // 2026-10-25T00:00:00.500+02:00
constexpr int64_t kTimeoutMs = 10000;

class CommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  std::unique_ptr<AlarmCommand> Make(const QString& command) {
    return std::make_unique<AlarmCommand>(
        command, kTimeoutMs, [this] { return now_; },
        [this](const QString& line) { log_ << line; });
  }
  void Raise(AlarmCommand& command, alarms::Kind kind = alarms::Kind::Deviation) {
    command.OnAlarmEvent(
        alarms::AlarmEvent{alarms::EventType::Raise, kind, 1, now_, 21.4, 20.0, {}});
  }
  static bool Idle(AlarmCommand& command) {
    return DesktopSession::WaitFor([&] { return !command.Running() && command.Queued() == 0; });
  }
  // Whether any process of the group `pgid` is left, zombies aside (an
  // orphan's is reaped by whatever reaps orphans here, in its own time).
  static bool GroupAlive(pid_t pgid) {
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // "pid (name) state ppid pgrp ...": the name may hold spaces.
      const QByteArray line = stat.readAll();
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 2 && fields[2].toInt() == pgid && fields[0] != "Z") return true;
    }
    return false;
  }
  pid_t GroupOf(const QString& file) {
    pid_t pgid = 0;
    DesktopSession::WaitFor([&] {
      QFile f(file);
      return f.open(QIODevice::ReadOnly) && (pgid = f.readAll().trimmed().toInt()) > 0;
    });
    return pgid;
  }

  QTemporaryDir dir_;
  int64_t now_ = kT0;
  QStringList log_;
};

TEST_F(CommandTest, TheAlarmInTheEnvironmentAndTheOutputLoggedInOrder) {
  auto command = Make(
      QStringLiteral("echo \"$QUORVIN_ALARM_EVENT $QUORVIN_ALARM_KIND [$QUORVIN_ALARM_SENSOR] "
                     "$QUORVIN_ALARM_CELSIUS $QUORVIN_ALARM_REFERENCE_CELSIUS\"; "
                     "echo \"$QUORVIN_ALARM_TIME\" >&2; printf '%s' \"$QUORVIN_ALARM_TITLE\""));
  Raise(*command);
  command->OnAlarmEvent(alarms::AlarmEvent{
      alarms::EventType::Acknowledge, alarms::Kind::Deviation, 1, now_, {}, {}, {}});
  command->OnAlarmEvent(alarms::AlarmEvent{
      alarms::EventType::Clear, alarms::Kind::Lost, alarms::kNoSensor, now_ + 1500, {}, {}, {}});
  EXPECT_TRUE(command->Running());  // the caller never waits for a run
  ASSERT_TRUE(Idle(*command));
  EXPECT_EQ(log_, (QStringList{
                      "alarm command: raise deviation [1] 21.4 20",
                      "alarm command: 2026-10-25T00:00:00.500+02:00",
                      "alarm command: Deviation on sensor 1",
                      "alarm command: clear lost []",
                      "alarm command: 2026-10-25T00:00:02.000+02:00",
                      "alarm command: Module lost",
                  }));
}

TEST_F(CommandTest, ARunOverItsTimeEndsWithEverythingItStarted) {
  const QString group = dir_.filePath("group");
  auto command =
      Make(QStringLiteral("echo $$ > '%1'; sleep 600 & sleep 600; echo never").arg(group));
  Raise(*command);
  const pid_t pgid = GroupOf(group);
  ASSERT_GT(pgid, 0);
  command->Advance(now_ + kTimeoutMs - 1);
  EXPECT_TRUE(command->Running());
  command->Advance(now_ + kTimeoutMs);
  ASSERT_TRUE(Idle(*command));
  EXPECT_TRUE(DesktopSession::WaitFor([&] { return !GroupAlive(pgid); }));
  ASSERT_EQ(log_.size(), 1) << log_.join('\n').toStdString();
  EXPECT_TRUE(log_[0].startsWith("alarm command ran over its time limit of 10 s"))
      << log_[0].toStdString();
}

// The time is local with its offset, "+00:00" on a UTC machine too, and
// the offset tells the two 02:00s of the night the clocks go back apart.
TEST_F(CommandTest, TheTimeCarriesItsOffsetInEveryZone) {
  constexpr int64_t kHourMs = 3600 * 1000;
  const struct {
    const char* zone;
    int64_t ms;
    const char* time;
  } cases[] = {
      {"UTC", kT0, "2026-10-24T22:00:00.500+00:00"},
      {"Etc/UTC", kT0, "2026-10-24T22:00:00.500+00:00"},
      {"Europe/London", kT0 + 2 * kHourMs, "2026-10-25T01:00:00.500+01:00"},
      {"Europe/London", kT0 + 3 * kHourMs, "2026-10-25T01:00:00.500+00:00"},
      {"Europe/Berlin", kT0 + 2 * kHourMs, "2026-10-25T02:00:00.500+02:00"},
      {"Europe/Berlin", kT0 + 3 * kHourMs, "2026-10-25T02:00:00.500+01:00"},
      {"America/St_Johns", kT0, "2026-10-24T19:30:00.500-02:30"},
      {"Asia/Kolkata", kT0, "2026-10-25T03:30:00.500+05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time);
    qputenv("TZ", c.zone);
    tzset();
    const alarms::AlarmEvent event{
        alarms::EventType::Raise, alarms::Kind::Lost, alarms::kNoSensor, c.ms, {}, {}};
    EXPECT_EQ(AlarmEnvironment(event).value(QStringLiteral("QUORVIN_ALARM_TIME")),
              QLatin1String(c.time));
  }
  qputenv("TZ", "Europe/Berlin");
  tzset();
}

// A command that puts work in the background and exits does not leave it
// running: what is left in its group is ended with it, and said.
TEST_F(CommandTest, WhatAFinishedRunLeftInItsGroupIsEnded) {
  const QString group = dir_.filePath("group");
  auto command =
      Make(QStringLiteral("echo $$ > '%1'; sleep 600 & (sleep 600 &); sleep 600 > /dev/null 2>&1 &")
               .arg(group));
  Raise(*command);
  const pid_t pgid = GroupOf(group);
  ASSERT_GT(pgid, 0);
  ASSERT_TRUE(Idle(*command));  // on its own: the clock never reaches the limit
  EXPECT_FALSE(GroupAlive(pgid));
  ASSERT_EQ(log_.size(), 1) << log_.join('\n').toStdString();
  EXPECT_TRUE(
      log_[0].startsWith("alarm command left processes running in its group; they "
                         "were ended;"))
      << log_[0].toStdString();
  // A run that leaves nothing behind is a success again.
  command->SetCommand(QStringLiteral("true"), kTimeoutMs);
  Raise(*command);
  ASSERT_TRUE(Idle(*command));
  EXPECT_EQ(log_.size(), 2);
}

TEST_F(CommandTest, AFailureIsSaidOnceUntilARunSucceeds) {
  auto command = Make(QStringLiteral("exit 3"));
  for (int i = 0; i < 3; ++i) Raise(*command);
  ASSERT_TRUE(Idle(*command));
  command->SetCommand(QStringLiteral("no-such-command-quorvin"), kTimeoutMs);
  Raise(*command);
  ASSERT_TRUE(Idle(*command));
  command->SetCommand(QStringLiteral("true"), kTimeoutMs);
  Raise(*command);
  ASSERT_TRUE(Idle(*command));
  ASSERT_EQ(log_.size(), 3) << log_.join('\n').toStdString();
  EXPECT_TRUE(log_[0].startsWith("alarm command exited with status 3;")) << log_[0].toStdString();
  EXPECT_TRUE(log_[1].contains("no-such-command-quorvin")) << log_[1].toStdString();  // its output
  EXPECT_EQ(log_[2], "alarm command works again (3 later failures not logged)");
}

TEST_F(CommandTest, RunsWaitInABoundedQueueAndGoWithTheProgram) {
  const QString group = dir_.filePath("group");
  auto command = Make(QStringLiteral("echo $$ > '%1'; sleep 600").arg(group));
  for (int i = 0; i < 2 + AlarmCommand::kMaxQueued; ++i) Raise(*command);
  EXPECT_EQ(command->Queued(), AlarmCommand::kMaxQueued);
  ASSERT_EQ(log_.size(), 1);
  EXPECT_TRUE(log_[0].startsWith("alarm command too many runs waiting")) << log_[0].toStdString();
  const pid_t pgid = GroupOf(group);
  ASSERT_GT(pgid, 0);
  command.reset();
  // The group's sleep may outlive its shell for a moment after the kill.
  EXPECT_TRUE(DesktopSession::WaitFor([&] { return !GroupAlive(pgid); }));
}

// The program itself on the simulated module, its bridge out from 3 s to
// 15 s: the runs for "lost" and then "Press Set" each leave a process in the
// background, and the second is still going when the program is told to
// stop. Nothing of either outlives the program.
TEST_F(CommandTest, NothingARunStartedOutlivesTheProgram) {
  const QDir home(dir_.path());
  ASSERT_TRUE(home.mkpath(QStringLiteral(".config/quorvin")));
  QFile script(home.filePath(QStringLiteral("command.sh")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(
      "#!/bin/sh\n"
      "set -- $(cat /proc/$$/stat)\n"
      "echo \"$5\" >>\"$HOME/groups\"\n"  // the process group
      "sleep 600 &\n"
      "[ \"$QUORVIN_ALARM_KIND\" = back ] && sleep 600\n"
      "exit 0\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile settings(home.filePath(QStringLiteral(".config/quorvin/quorvin.conf")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(
      QStringLiteral(
          "[alarms]\nenabled=true\nlost_after_s=10\nnotify=false\ncommand_timeout_s=600\n"
          "command=%1\n")
          .arg(script.fileName())
          .toUtf8());
  settings.close();

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "DISPLAY",
                          "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
    env.remove(QLatin1String(key));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_DIRS"),
             home.filePath(QStringLiteral("no-system-settings")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QUORVIN_SIM"), QStringLiteral("unplug=3,replug=12"));
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(QUORVIN_SIM_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted());

  // "Lost" at about 13 s, "Press Set" at about 16 s.
  QList<pid_t> groups;
  const auto twoRuns = [&] {
    QFile file(home.filePath(QStringLiteral("groups")));
    groups.clear();
    if (file.open(QIODevice::ReadOnly))
      for (const QByteArray& line : file.readAll().split('\n'))
        if (line.toInt() > 0) groups << line.toInt();
    return groups.size() == 2;
  };
  bool ran = false;
  for (int i = 0; i < 4 && !ran; ++i) ran = DesktopSession::WaitFor(twoRuns);
  // The first ended with what it left; the second still runs.
  const bool firstEnded = ran && DesktopSession::WaitFor([&] { return !GroupAlive(groups[0]); });
  const bool secondRunning = ran && GroupAlive(groups[1]);
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(15000));
  EXPECT_EQ(program.exitCode(), 0);
  ASSERT_TRUE(ran) << "the command ran " << groups.size() << " times, not 2";
  EXPECT_TRUE(firstEnded);
  EXPECT_TRUE(secondRunning);
  for (const pid_t group : groups) EXPECT_FALSE(GroupAlive(group)) << group;
}

TEST_F(CommandTest, NoCommandNoRun) {
  auto command = Make(QString());
  Raise(*command);
  EXPECT_FALSE(command->Running());
  EXPECT_EQ(command->Queued(), 0);
}

}  // namespace
}  // namespace notify
