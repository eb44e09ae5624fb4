// A command with ';', quotes or '#', written in the settings file as
// docs/alarms.md says, reaches the shell exactly as meant: through QSettings'
// own reader and the alarm command's runner. And the program itself, started
// and set, leaves the operator's settings file as it was, and names a
// settings file it cannot read on standard error and in status.json.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "DesktopSession.h"
#include "alarms/AlarmSettings.h"
#include "notify/AlarmCommand.h"

namespace notify {
namespace {

bool Write(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

TEST(CommandSetting, RunsAsWrittenWithSemicolonsQuotesAndHashes) {
  struct Case {
    QByteArray line;  // in [alarms], as docs/alarms.md says to write it
    QStringList said;
  } cases[] = {
      {"command=\"echo one; echo two\"", {"one", "two"}},
      {"command=\"printf '%s|' \\\"a  b\\\" 'c;d'; echo\"", {"a  b|c;d|"}},
      {"command=echo kept # the shell's comment", {"kept"}},
      {"command=\"echo 'x#y' \\\\; echo z\"", {"x#y ; echo z"}},
      {"command=\"echo a, b\"", {"a, b"}},
  };
  QTemporaryDir dir;
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const QString path = dir.filePath(QStringLiteral("%1.conf").arg(++files));
    ASSERT_TRUE(Write(path, "[alarms]\nenabled=true\n" + c.line + "\n"));
    QSettings file(path, QSettings::IniFormat);
    const alarms::ParsedAlarmSettings parsed = alarms::ReadAlarmSettings(file);
    EXPECT_TRUE(parsed.messages.isEmpty()) << parsed.messages.join(u'\n').toStdString();
    QStringList log;
    AlarmCommand command(
        parsed.settings.command, 10000, [] { return int64_t{0}; },
        [&log](const QString& line) { log << line; });
    command.OnAlarmEvent(alarms::AlarmEvent{
        alarms::EventType::Raise, alarms::Kind::Lost, alarms::kNoSensor, 0, {}, {}, {}});
    ASSERT_TRUE(DesktopSession::WaitFor([&] { return !command.Running(); }));
    QStringList expected;
    for (const QString& line : c.said) expected << QStringLiteral("alarm command: ") + line;
    EXPECT_EQ(log, expected);
  }
}

// The program on the simulated module: it starts, sends its set point and
// keeps it, with the user's settings file (comments, a quoted command) as
// it was to the byte, and a system-wide settings "file" that is a folder
// named once on standard error and in status.json.
TEST(SettingsRun, TheProgramKeepsTheSettingsFileAndNamesOneItCannotRead) {
  QTemporaryDir home;
  const QDir dir(home.path());
  ASSERT_TRUE(dir.mkpath(QStringLiteral(".config/quorvin")));
  ASSERT_TRUE(dir.mkpath(QStringLiteral("xdg/quorvin/quorvin.conf")));  // a folder
  const QString user = dir.filePath(QStringLiteral(".config/quorvin/quorvin.conf"));
  const QByteArray text =
      "; bath 2, lab 4\n[record]\ndays_kept = 30   ; a month\n\n"
      "[alarms]\nenabled=false\ncommand=\"notify-lab \\\"bath 2\\\"; date\"\n";
  ASSERT_TRUE(Write(user, text));

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "STATE_DIRECTORY",
                          "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
    env.remove(QLatin1String(key));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("xdg")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(QUORVIN_SIM_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted());

  // The start-up's set point, kept in a state file of its own.
  const auto find = [&](const QString& under, const QString& name) {
    QDirIterator it(dir.filePath(under), {name}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
  };
  QString state;
  QString status;
  for (int i = 0; i < 4 && (state.isEmpty() || status.isEmpty()); ++i)
    DesktopSession::WaitFor([&] {
      state = find(QStringLiteral(".local/state"), QStringLiteral("*.conf"));
      status = find(QStringLiteral(".local/share"), QStringLiteral("status*.json"));
      return !state.isEmpty() && !status.isEmpty();
    });
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(15000));
  EXPECT_EQ(program.exitCode(), 0);
  const QString said = QString::fromLocal8Bit(program.readAllStandardError());

  EXPECT_EQ(Read(user), text);
  ASSERT_FALSE(state.isEmpty()) << said.toStdString();
  EXPECT_TRUE(Read(state).contains("[set_point]\n")) << Read(state).data();

  const QString folder = dir.filePath(QStringLiteral("xdg/quorvin/quorvin.conf"));
  EXPECT_EQ(said.count(QStringLiteral("the settings file ") + folder), 1) << said.toStdString();
  ASSERT_FALSE(status.isEmpty());
  const QJsonObject json = QJsonDocument::fromJson(Read(status)).object();
  EXPECT_EQ(json.value("unreadable_settings").toArray(), QJsonArray{folder});
}

}  // namespace
}  // namespace notify
