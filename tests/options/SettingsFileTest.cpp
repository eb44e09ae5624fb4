// The settings files as files: a key changed in place with every other
// byte kept, values that QSettings' reader reads back as written, the
// files that are there but cannot be read, and the state file's place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "OptionsFixture.h"
#include "options/Options.h"
#include "options/SettingsFile.h"

namespace {

QString Root() {
  return QString::fromStdString(optionstest::gRoot);
}

void Write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// What QSettings reads for `key` in a file holding `text`, a list joined
// back as the program's readers join it.
QString ReadBack(const QByteArray& text, const QString& key) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("read.conf"));
  Write(path, text);
  const QVariant value = QSettings(path, QSettings::IniFormat).value(key);
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
  return value.isValid() ? value.toString() : QStringLiteral("(none)");
}

TEST(IniEdit, OnlyTheLinesOfTheKeysSetChange) {
  struct Case {
    const char* name;
    QByteArray before;
    std::vector<std::pair<QString, QString>> values;
    QByteArray after;
  } cases[] = {
      {"in place, the line's comment and blanks kept",
       "; lab 4\n[record]\nfolder=/srv/lab\n\n[alarms]\n; wide, for the big bath\n"
       "band_c = 1.0   ; was 0.5\nenabled=false\n",
       {{"band_c", "2"}, {"enabled", "true"}},
       "; lab 4\n[record]\nfolder=/srv/lab\n\n[alarms]\n; wide, for the big bath\n"
       "band_c = 2   ; was 0.5\nenabled=true\n"},
      {"a new key at the end of its group, before the next one",
       "[alarms]\nenabled=true ; on\n\n[status]\nfolder=/var/lib/quorvin\n",
       {{"hold_s", "90"}, {"lost", "false"}},
       "[alarms]\nenabled=true ; on\nhold_s=90\nlost=false\n\n[status]\nfolder=/var/lib/quorvin\n"},
      {"a new group at the end, after a last line without its line end",
       "[record]\ndays_kept=7",
       {{"enabled", "true"}},
       "[record]\ndays_kept=7\n\n[alarms]\nenabled=true\n"},
      {"an empty file", "", {{"enabled", "true"}}, "[alarms]\nenabled=true\n"},
      {"the last of a key written twice, in a group written twice",
       "[alarms]\nhold_s=10\n[record]\nenabled=true\n[ alarms ]\nhold_s=20\n",
       {{"hold_s", "30"}},
       "[alarms]\nhold_s=10\n[record]\nenabled=true\n[ alarms ]\nhold_s=30\n"},
      {"a key of another group with the same name is left alone",
       "[window]\nenabled=false\n[alarms]\n",
       {{"enabled", "true"}},
       "[window]\nenabled=false\n[alarms]\nenabled=true\n"},
      {"a value that goes on past its line end in quotes is replaced whole",
       "[alarms]\ncommand=\"a\nb\"\nlost=true\n",
       {{"command", "c"}},
       "[alarms]\ncommand=c\nlost=true\n"},
      // A comment after a group's last key may well be the next group's.
      {"a commented-out key is a comment; a new key goes after the group's last line",
       "[alarms]\n;hold_s=5\n",
       {{"hold_s", "6"}},
       "[alarms]\nhold_s=6\n;hold_s=5\n"},
      {"Windows line ends stay so",
       "[alarms]\r\nenabled=false\r\n",
       {{"enabled", "true"}, {"lost", "false"}},
       "[alarms]\r\nenabled=true\r\nlost=false\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray after = options::WithIniValues(c.before, QStringLiteral("alarms"), c.values);
    EXPECT_EQ(after, c.after);
    for (const auto& [key, value] : c.values)
      EXPECT_EQ(ReadBack(after, QStringLiteral("alarms/") + key), value);
  }
}

// A command as the operator means it, through QSettings' own reader: the
// form IniValue writes, and the form docs/alarms.md tells a person to write.
TEST(IniEdit, ValuesReadBackAsTheyWere) {
  struct Case {
    QString value;
    QByteArray byHand;  // the line as docs/alarms.md says to write it
  } cases[] = {
      {"/usr/local/bin/quorvin-alarm-mail", "command=/usr/local/bin/quorvin-alarm-mail"},
      {"notify-lab; date", "command=\"notify-lab; date\""},
      {"notify-send \"Bath 2\" \"$QUORVIN_ALARM_TITLE\"",
       "command=\"notify-send \\\"Bath 2\\\" \\\"$QUORVIN_ALARM_TITLE\\\"\""},
      {"echo alarm # a shell comment", "command=echo alarm # a shell comment"},
      {"printf '%s\\n' a,b", "command=\"printf '%s\\\\n' a,b\""},
      {"echo a, b", "command=\"echo a, b\""},
      {"  padded  ", "command=\"  padded  \""},
      {"@String(x)", "command=@@String(x)"},
      {"line\tand\nnext", "command=\"line\\tand\\nnext\""},
      {"echo 23.5 °C", "command=echo 23.5 °C"},
      {"", "command="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    const QByteArray written = options::WithIniValues("; mine\n", QStringLiteral("alarms"),
                                                      {{"command", options::IniValue(c.value)}});
    EXPECT_EQ(ReadBack(written, QStringLiteral("alarms/command")), c.value) << written.data();
    EXPECT_EQ(ReadBack("[alarms]\n" + c.byHand + "\n", QStringLiteral("alarms/command")), c.value);
  }
  // What docs/alarms.md warns of: written bare, ';' starts a comment and the
  // quotes are taken, not kept.
  EXPECT_EQ(ReadBack("[alarms]\ncommand=notify-lab; date\n", "alarms/command"), "notify-lab");
  EXPECT_EQ(ReadBack("[alarms]\ncommand=say \"a b\"\n", "alarms/command"), "say a b");
}

// A file whose last line is left open (a quote, a backslash at the very
// end): the lines added after it still read as written, by QSettings too.
TEST(IniEdit, ALastLineLeftOpenDoesNotSwallowTheLinesAdded) {
  for (const QByteArray& before :
       {QByteArray("[mqtt]\nhost\"b\n"), QByteArray("x=\"open\n"), QByteArray("x=carried\\"),
        QByteArray("[alarms]\nx=\"open\\"), QByteArray("[alarms]\ny=1\n\\\r"),
        QByteArray("[alarms]\ny=1\nkey\"b\n")}) {
    SCOPED_TRACE(before.toStdString());
    const QByteArray written =
        options::WithIniValues(before, QStringLiteral("alarms"), {{"band_c", "1.5"}});
    EXPECT_EQ(ReadBack(written, QStringLiteral("alarms/band_c")), "1.5") << written.data();
    EXPECT_EQ(options::WithIniValues(written, QStringLiteral("alarms"), {{"band_c", "1.5"}}),
              written);
  }
}

// A command line that reads otherwise than it looks is said, naming the
// file and what was read; one written as docs/alarms.md says is not.
TEST(IniEdit, ALineThatReadsOtherwiseThanItLooksIsSaid) {
  struct Case {
    QByteArray line;
    bool said;
  } cases[] = {
      {"command=/usr/local/bin/quorvin-alarm-mail", false},
      {"command=\"/usr/local/bin/quorvin-alarm-mail\"", false},
      {"command=\"notify-lab; date\"", false},
      {"command=\"say \\\"a b\\\"\"", false},
      {"command=echo kept # the shell's comment", false},
      {"command=notify-lab; date", true},
      {"command=say \"a  b\"", true},
      {"command=echo a, b", true},
      {"command=/usr/bin/x ; a comment of the file", true},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("quorvin.conf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const QByteArray text = "[record]\ncommand=x\n[alarms]\n" + c.line + "\n";
    Write(path, text);
    const QString read = ReadBack(text, QStringLiteral("alarms/command"));
    const auto said =
        options::MisreadValue({dir.filePath("none.conf"), path}, QStringLiteral("alarms"),
                              QStringLiteral("command"), read);
    ASSERT_EQ(said.has_value(), c.said) << said.value_or(QString()).toStdString();
    if (said) {
      EXPECT_TRUE(said->contains(path)) << said->toStdString();
      EXPECT_TRUE(said->contains(QStringLiteral("reads as \"%1\"").arg(read)))
          << said->toStdString();
    }
  }
}

class SettingsFileChecks : public ::testing::Test {
 protected:
  void SetUp() override { options::SetIdentity(QStringLiteral("2.1.0")); }
  void TearDown() override {
    for (const QString& path : options::SettingsFilePaths()) {
      QFile::remove(path);
      QDir(path).removeRecursively();
    }
  }
  QStringList complaints;
  options::Complain complain = [this](const QString& line) { complaints.append(line); };
};

TEST_F(SettingsFileChecks, EveryFileQSettingsReadsIsChecked) {
  EXPECT_EQ(
      options::SettingsFilePaths(),
      (QStringList{Root() + "/config/quorvin/quorvin.conf", Root() + "/config/quorvin.conf",
                   Root() + "/etc-xdg/quorvin/quorvin.conf", Root() + "/etc-xdg/quorvin.conf"}));
  EXPECT_EQ(options::SettingsFilePaths().front(), QSettings().fileName());
}

// A file that is there but cannot be read is named once, with why, and in
// the settings' list (the status files show it); what could be read holds.
TEST_F(SettingsFileChecks, AFileThatCannotBeReadIsNamedOnceAndTheRestIsRead) {
  const QStringList paths = options::SettingsFilePaths();
  ASSERT_TRUE(QDir().mkpath(paths[0]));  // a folder at the user's file
  ASSERT_TRUE(QDir().mkpath(Root() + "/config"));
  ASSERT_EQ(symlink("/nonexistent/quorvin.conf", QFile::encodeName(paths[1]).constData()), 0);
  ASSERT_TRUE(QDir().mkpath(Root() + "/etc-xdg"));
  ASSERT_EQ(mkfifo(QFile::encodeName(paths[3]).constData(), 0644), 0);  // never blocks
  Write(paths[2], "[record]\ndays_kept=30\n");
  options::Settings settings = options::LoadSettings({}, complain);
  EXPECT_EQ(settings.daysKept, 30);
  EXPECT_EQ(settings.unreadableFiles, (QStringList{paths[0], paths[1], paths[3]}));
  ASSERT_EQ(complaints.size(), 3) << complaints.join(u'\n').toStdString();
  EXPECT_EQ(complaints[0], "the settings file " + paths[0] +
                               " is a folder, not a file; its settings are not used");
  EXPECT_TRUE(complaints[1].contains(u"is a link to nothing")) << complaints[1].toStdString();
  EXPECT_TRUE(complaints[2].contains(u"is not a file")) << complaints[2].toStdString();
}

// Each file is read on its own: the user's wins key by key over the
// system-wide one, and a quote the system-wide file leaves open at its end
// does not swallow the user's lines.
TEST_F(SettingsFileChecks, EachFileIsReadOnItsOwnAndTheFirstWinsKeyByKey) {
  const QStringList paths = options::SettingsFilePaths();
  Write(paths[0], "[record]\ndays_kept=12\n");
  // The system-wide file's last line: a quote left open, a backslash that
  // would carry the line on, a quoted ';' after an open one.
  for (const char* end :
       {"command=\"unfinished", "command=unfinished\\", "command=\"a\\\" b;\" \"c"}) {
    SCOPED_TRACE(end);
    Write(paths[2], QByteArray("[record]\ndays_kept=30\nenabled=false\n[alarms]\n") + end);
    const options::Settings settings = options::LoadSettings({}, complain);
    EXPECT_EQ(settings.daysKept, 12);
    EXPECT_FALSE(settings.record);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
  }
}

TEST_F(SettingsFileChecks, AFileWithoutReadPermissionIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  const QStringList paths = options::SettingsFilePaths();
  Write(paths[2], "[record]\ndays_kept=30\n");
  ASSERT_EQ(chmod(QFile::encodeName(paths[2]).constData(), 0), 0);
  const options::Settings settings = options::LoadSettings({}, complain);
  EXPECT_EQ(settings.unreadableFiles, QStringList{paths[2]});
  ASSERT_EQ(complaints.size(), 1);
  EXPECT_TRUE(complaints[0].contains(u"cannot be read: Permission denied"))
      << complaints[0].toStdString();
}

TEST(StateFile, TheServicesFolderThenXdgStateHomeThenTheHomeDefault) {
  const auto with = [](const char* stateDirectory, const char* stateHome) {
    stateDirectory ? setenv("STATE_DIRECTORY", stateDirectory, 1) : unsetenv("STATE_DIRECTORY");
    stateHome ? setenv("XDG_STATE_HOME", stateHome, 1) : unsetenv("XDG_STATE_HOME");
    return options::StateFilePath();
  };
  EXPECT_EQ(with("/var/lib/quorvin:/var/lib/other", "/x"), "/var/lib/quorvin/state.conf");
  EXPECT_EQ(with(nullptr, "/home/op/st/"), "/home/op/st/quorvin/state.conf");
  EXPECT_EQ(with(nullptr, "relative"), Root() + "/.local/state/quorvin/state.conf");
  EXPECT_EQ(with(nullptr, nullptr), Root() + "/.local/state/quorvin/state.conf");
}

// Each module saves its running program in a file of its own; the one file
// an earlier version kept for every module is taken by the default module
// once, never by a named one.
TEST(StateFile, EachModuleHasItsProgramStateAndOnlyTheDefaultTakesTheSharedOne) {
  QTemporaryDir dir;
  setenv("STATE_DIRECTORY", QFile::encodeName(dir.path()).constData(), 1);
  options::ModuleProfile oven;
  oven.name = QStringLiteral("oven");
  options::ModuleProfile sim;
  sim.simulated = true;
  EXPECT_EQ(options::ProgramStatePath(), dir.filePath("program-default.json"));
  EXPECT_EQ(options::ProgramStatePath(oven), dir.filePath("program-oven.json"));
  EXPECT_EQ(options::ProgramStatePath(sim), dir.filePath("sim/program-default.json"));

  const QString shared = dir.filePath("state.program.json");
  const auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write(shared, "warm");
  EXPECT_EQ(options::TakeEarlierProgramState(oven), QString());
  EXPECT_TRUE(QFile::exists(shared));
  EXPECT_FALSE(QFile::exists(options::ProgramStatePath(oven)));

  const QString said = options::TakeEarlierProgramState({});
  EXPECT_TRUE(said.contains(QStringLiteral("is now the default module's"))) << said.toStdString();
  EXPECT_FALSE(QFile::exists(shared));
  QFile own(options::ProgramStatePath());
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), "warm");
  // Read once: a shared file that turns up again beside the default
  // module's own is left alone.
  write(shared, "other");
  EXPECT_EQ(options::TakeEarlierProgramState({}), QString());
  EXPECT_TRUE(QFile::exists(shared));
  unsetenv("STATE_DIRECTORY");
}

}  // namespace

namespace {

// A value read from the file as it is now, even when the file was replaced
// by one of the same size within the same millisecond, where QSettings'
// cache of files it has read still gives the old one.
TEST(FreshIniValue, ReadsTheFileAsItIsNow) {
  QTemporaryDir dir;
  const QString path = dir.filePath("state.conf");
  const auto write = [&](const QByteArray& text) {
    QFile file(path + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    ASSERT_EQ(
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()),
        0);
  };
  EXPECT_FALSE(options::FreshIniValue(path, "set_point", "S9040401"));
  write("[set_point]\nS9040401=35.5\n");
  EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("set_point/S9040401"), "35.5");
  write("[set_point]\nS9040401=60.0\n");
  EXPECT_EQ(options::FreshIniValue(path, "set_point", "S9040401"), "60.0");

  const struct {
    const char* text;
    std::optional<QString> value;
  } cases[] = {
      {"[other]\nS9040401=1\n", std::nullopt},
      {"[set_point]\nS1=1\n", std::nullopt},
      {"[set_point]\n  S9040401 =  42.0  ; kept by hand\n", "42.0"},
      {"[set_point]\nS9040401=\"4;2\"\n", "4;2"},
      {"[set_point]\nS9040401=1\nS9040401=2\n", "2"},
      {"[set_point]\nS9040401=1\n[other]\nS9040401=2\n", "1"},
      {"; a comment\n[set_point]\r\nS9040401=7.5\r\n", "7.5"},
      // What IniValue writes reads back as the value given, as QSettings
      // reads it: escapes, blanks inside the quotes, a leading '@'.
      {"[set_point]\nS9040401=\"a\\tb\\nc\\rd\\\\e\"\n", "a\tb\nc\rd\\e"},
      {"[set_point]\nS9040401=\"  spaced \" ; note\n", "  spaced "},
      {"[set_point]\nS9040401=@@at\n", "@at"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(options::FreshIniValue(path, "set_point", "S9040401"), c.value) << c.text;
  }
  for (const QString& value :
       {QStringLiteral("a\tb\nc"), QStringLiteral(" x "), QStringLiteral("@y;z")}) {
    write("[set_point]\nS9040401=" + options::IniValue(value).toUtf8() + "\n");
    EXPECT_EQ(options::FreshIniValue(path, "set_point", "S9040401"), value);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("set_point/S9040401").toString(), value);
  }
}

}  // namespace
