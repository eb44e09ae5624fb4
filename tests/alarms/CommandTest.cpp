// The operator's alarm command, run by the real shell: the alarm in its
// environment, its output logged, one run at a time, the time limit on a
// clock the test drives, a failure said once. Times in Europe/Berlin.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>

#include "DesktopSession.h"
#include "app/alarms/AlarmCommand.h"

namespace alarms {
namespace {

// Runs an AlarmCommand through the real shell on a clock the fixture alone moves: each test builds
// one with Make, feeds it alarm events through Raise or OnAlarmEvent, waits with Idle until
// nothing runs or waits, then checks the lines it logged. Reading /proc shows whether a run that
// was ended or dropped left any process of its group behind. The time limit fires only when a test
// calls Advance, never by itself.
constexpr int64_t kT0 = 1792879200500;  // 2026-10-25T00:00:00.500+02:00
constexpr int64_t kTimeoutMs = 10000;

class CommandTest : public testing::Test {
 protected:
  // Set once for the whole suite, before any test formats a time, so the logged times carry the
  // offset the expected lines hold; tzset makes the C library read TZ again.
  static void SetUpTestSuite() {
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  // The clock hook returns now_ and every logged line lands in log_, so a test sees exactly the
  // time it set and the lines in order.
  std::unique_ptr<AlarmCommand> Make(const QString& command) {
    return std::make_unique<AlarmCommand>(
        command, kTimeoutMs, [this] { return now_; },
        [this](const QString& line) { log_ << line; });
  }
  void Raise(AlarmCommand& command, Kind kind = Kind::Deviation) {
    command.OnAlarmEvent(AlarmEvent{EventType::Raise, kind, 1, now_, 21.4, 20.0});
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
      // Cutting after the last ')' skips a name that may hold spaces: "42 (a b) S 1 42 ..." leaves
      // "S 1 42 ...", so fields[0] is the state and fields[2] the group.
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 2 && fields[2].toInt() == pgid && fields[0] != "Z") return true;
    }
    return false;
  }
  // The script writes its shell's $$ to the file and WaitFor retries until the file holds a
  // positive number; a value of zero or less is left if it never does.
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
  command->OnAlarmEvent(AlarmEvent{EventType::Acknowledge, Kind::Deviation, 1, now_, {}, {}});
  // The logged time falls 1.5 s after the raise's; a module-wide alarm leaves the sensor empty,
  // hence "[]". The acknowledge adds no lines to the expected log.
  command->OnAlarmEvent(AlarmEvent{EventType::Clear, Kind::Lost, kModule, now_ + 1500, {}, {}});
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
  // One millisecond short of the limit the run still lives; at exactly now_ + kTimeoutMs it is
  // ended.
  command->Advance(now_ + kTimeoutMs - 1);
  EXPECT_TRUE(command->Running());
  command->Advance(now_ + kTimeoutMs);
  ASSERT_TRUE(Idle(*command));
  EXPECT_TRUE(DesktopSession::WaitFor([&] { return !GroupAlive(pgid); }));
  ASSERT_EQ(log_.size(), 1) << log_.join('\n').toStdString();
  EXPECT_TRUE(log_[0].startsWith("alarm command ran over its time limit of 10 s"))
      << log_[0].toStdString();
}

TEST_F(CommandTest, AFailureIsSaidOnceUntilARunSucceeds) {
  auto command = Make(QStringLiteral("exit 3"));
  // Only the first exit 3 is logged; the next two and the missing command's failure are counted, 2
  // + 1 giving the 3 in the last line, while the shell's own error output is still logged.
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
  // kMaxQueued + 2 raises: one runs, kMaxQueued wait, and the one left over is turned away with a
  // single logged line.
  for (int i = 0; i < 2 + AlarmCommand::kMaxQueued; ++i) Raise(*command);
  EXPECT_EQ(command->Queued(), AlarmCommand::kMaxQueued);
  ASSERT_EQ(log_.size(), 1);
  EXPECT_TRUE(log_[0].startsWith("alarm command too many runs waiting")) << log_[0].toStdString();
  const pid_t pgid = GroupOf(group);
  ASSERT_GT(pgid, 0);
  // Destroying the command also ends the running shell's process group.
  command.reset();
  // The group's sleep may outlive its shell for a moment after the kill.
  EXPECT_TRUE(DesktopSession::WaitFor([&] { return !GroupAlive(pgid); }));
}

TEST_F(CommandTest, NoCommandNoRun) {
  // An empty command starts nothing and queues nothing.
  auto command = Make(QString());
  Raise(*command);
  EXPECT_FALSE(command->Running());
  EXPECT_EQ(command->Queued(), 0);
}

}  // namespace
}  // namespace alarms
