// The program as main() builds it, on the simulated module and the driven
// clock: a reading from the wire reaches the window, the record's rows, the
// status files and the alarms, whose one owner the window, the status files
// and the record hear; a Set reaches the module, the record, the status files
// and the state file that the next start sends from; the stop ends them.
#include "app/Program.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>

#include "options/SettingsFile.h"
#include "record/RecordFormat.h"
#include "tests/support/Harness.h"

namespace {

// An environment variable set for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.toLocal8Bit());
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

class ProgramTest : public QuorvinTest {
 protected:
  QByteArray StatusJson() const {
    QFile file(folder.filePath(QStringLiteral("status/status.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QJsonObject Status() const { return QJsonDocument::fromJson(StatusJson()).object(); }
  std::vector<record::Row> Rows() const {
    // The rows of the folder the program writes, read as the tests read.
    std::vector<record::Row> rows;
    QDir dir(folder.filePath(QStringLiteral("record")));
    for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
      QFile file(dir.filePath(name));
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      const QList<QByteArray> lines = file.readAll().split('\n');
      const auto columns = record::ParseHeader(lines.value(0));
      if (!columns) continue;
      for (qsizetype i = 1; i < lines.size(); ++i)
        if (const auto row = record::ParseRow(lines[i], *columns)) rows.push_back(*row);
    }
    return rows;
  }

  QTemporaryDir folder;
  ScopedEnv state{"XDG_STATE_HOME", folder.filePath(QStringLiteral("state"))};
  ScopedEnv config{"XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config"))};
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("etc"))};
};

TEST_F(ProgramTest, AReadingAndASetReachEveryOutput) {
  UseModule("level=23.5,noise=0");
  options::Settings settings;
  settings.recordFolder = folder.filePath(QStringLiteral("record"));
  settings.statusFolder = folder.filePath(QStringLiteral("status"));
  settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
  options::ReadableSettings files;
  const options::ModuleProfile module;
  std::vector<record::Row> rows;
  {
    app::Program program(*context, settings, files, module,
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    ASSERT_NE(program.Status(), nullptr) << "the only copy holds the record's lock";
    // An alarm that the first reading raises at once.
    alarms::AlarmSettings alarmSettings;
    alarmSettings.enabled = true;
    alarmSettings.notify = false;
    alarmSettings.limitHighC = 22.0;
    alarmSettings.holdMs = 0;
    program.Alarms().Apply(alarmSettings);
    program.Start();
    RunFor(4500);
    EXPECT_EQ(program.Window().sensor1Reading->text(), QStringLiteral("23.5\u00B0C"));
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("up"));
    EXPECT_EQ(Status().value("high_limit_celsius").toDouble(), 120.0);
    // The alarm's one owner, as the window and the status files hear it.
    EXPECT_TRUE(program.Window().Caption().startsWith(QStringLiteral("ALARM: ")))
        << program.Window().Caption().toStdString();
    const QJsonArray active = Status().value("alarms").toArray();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].toObject().value("kind").toString(), QStringLiteral("limit_high"));
    EXPECT_EQ(active[0].toObject().value("sensor").toInt(), 1);

    program.Window().setPointBox->setText(QStringLiteral("31.5"));
    program.Window().setButton->click();
    RunFor(5000);
    EXPECT_EQ(Module().SetPoint(), 31.5);
    EXPECT_EQ(Status().value("set_point_celsius").toDouble(), 31.5) << StatusJson().toStdString();
    program.Window().close();
    EXPECT_TRUE(Ended());
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("stopped"));
  }
  rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().kind, record::Kind::Start);
  EXPECT_EQ(rows.back().kind, record::Kind::Stop);
  // The first refresh.
  const auto refresh = std::find_if(rows.begin(), rows.end(), [](const record::Row& row) {
    return row.kind == record::Kind::Refresh;
  });
  ASSERT_NE(refresh, rows.end());
  EXPECT_EQ(refresh->sensors[0].celsius, 23.5);
  EXPECT_EQ(refresh->highLimit, 120.0);
  EXPECT_EQ(rows.back().setPoint, 31.5);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const record::Row& row) {
    return row.kind == record::Kind::Alarm && row.alarmKind == QStringLiteral("limit_high");
  }));

  // The next start sends the set point kept.
  QSettings kept(options::StateFilePath(module), QSettings::IniFormat);
  EXPECT_EQ(kept.value(QStringLiteral("set_point/S9040401")).toString().toDouble(), 31.5);
}

}  // namespace
