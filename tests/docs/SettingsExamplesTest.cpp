// Every settings example in the README and docs/ (each fenced `ini` block;
// a systemd unit's drop-in is fenced `systemd`) is read as a user's settings
// file by the readers the program uses at start: the record's and status
// groups and the module's own group, the alarms with the module's
// overrides, the alarm command's line, the programs' resume window and
// MQTT. None may say anything
// about it: an example that a reader complains about teaches a new user a
// mistake (a '#' taken for a comment leaves a band of 1.0, said only on
// standard error). The examples are found anew at each run, so a new one is
// covered without a change here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <string>

#include "alarms/AlarmSettings.h"
#include "mqtt/Settings.h"
#include "options/Module.h"
#include "options/Options.h"
#include "options/SettingsFile.h"
#include "programs/Settings.h"

namespace {

std::string gRoot;

struct Example {
  QString where;  // file:line of the fence
  QByteArray text;
};

std::vector<Example> Examples() {
  std::vector<Example> found;
  const QDir top(QStringLiteral(QUORVIN_SOURCE_DIR));
  QStringList pages{top.filePath(QStringLiteral("README.md"))};
  QDirIterator it(top.filePath(QStringLiteral("docs")), {QStringLiteral("*.md")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) pages << it.next();
  for (const QString& page : pages) {
    QFile file(page);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      if (line != "```ini") continue;
      Example example{top.relativeFilePath(page) + u':' + QString::number(i + 1), {}};
      // The block's indentation (inside a list item) is the fence's.
      const qsizetype indent = lines[i].indexOf('`');
      for (++i; i < lines.size() && lines[i].trimmed() != "```"; ++i)
        example.text += lines[i].mid(std::min(indent, lines[i].size())) + '\n';
      found.push_back(example);
    }
  }
  return found;
}

// Every complaint the program's readers make of the settings file that
// holds `text`, at start of the default module and of each module the file
// names.
QStringList Complaints(const QByteArray& text) {
  const QString path =
      QString::fromStdString(gRoot) + QStringLiteral("/config/quorvin/quorvin.conf");
  QDir().mkpath(QFileInfo(path).path());
  QSaveFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(text);
  file.commit();

  QStringList said;
  const options::Complain complain = [&said](const QString& line) { said << line; };
  options::ReadableSettings files;
  QSettings& store = files.Store();
  QStringList modules{QString()};
  for (const QString& group : store.childGroups())
    if (group.startsWith(QLatin1String("module."))) modules << group.mid(7);
  for (const QString& name : modules) {
    options::CommandLine line;
    line.module.name = name;
    const options::Settings settings = options::ResolveSettings(store, line, complain);
    if (!settings.refusal.isEmpty()) said << settings.refusal;
    const QString group = name.isEmpty() ? QString() : options::ModuleGroup(name);
    const alarms::ParsedAlarmSettings alarmSettings = alarms::ReadAlarmSettings(store, group);
    said << alarmSettings.messages;
    if (const auto misread =
            options::MisreadValue(options::SettingsFilePaths(), QStringLiteral("alarms"),
                                  QStringLiteral("command"), alarmSettings.settings.command))
      said << *misread;
    said << programs::ReadSettings(store).messages;
    said << mqtt::ReadSettings(store, group, QStringLiteral("pc12"),
                               name.isEmpty() ? QStringLiteral("default") : name)
                .messages;
  }
  return said;
}

TEST(SettingsExamples, EveryExampleReadsWithoutAWord) {
  const std::vector<Example> examples = Examples();
  // The pages that teach the settings have examples: a fence renamed by
  // mistake would leave nothing to read.
  ASSERT_GE(examples.size(), 6u);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.where.toStdString());
    const QStringList said = Complaints(example.text);
    EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
  }
}

// The readers do speak: a '#' after a value, as a new user would write a
// comment, is said.
TEST(SettingsExamples, AMistakeInAnExampleIsSaid) {
  const QStringList said = Complaints("[module.oven]\nport=1-1.3\nband_c=2.0   # wider\n");
  ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
  EXPECT_TRUE(said[0].contains(QLatin1String("band_c"))) << said[0].toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/quorvin-docs-XXXXXX";
  if (!mkdtemp(root)) return 1;
  gRoot = root;
  // Settings of the test's own, set before Qt first looks the folders up.
  setenv("HOME", root, 1);
  setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (gRoot + "/etc-xdg").c_str(), 1);
  setenv("XDG_DATA_HOME", (gRoot + "/data").c_str(), 1);
  options::SetIdentity(QStringLiteral("test"));
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  QDir(QString::fromStdString(gRoot)).removeRecursively();
  return status;
}
