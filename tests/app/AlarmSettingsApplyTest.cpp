// The Alarms dialog's Apply in the program: the keys the operator changed
// go into the user's settings file, every other line of it kept to the
// byte; the settings read back as applied; a file that cannot be written
// is said, and the settings hold all the same.
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "alarms/AlarmFeed.h"
#include "app/WindowAlarms.h"
#include "tests/support/Harness.h"

namespace {

const QByteArray kUserFile =
    "; lab 4, bath 2\n"
    "[alarms]\n"
    "enabled = true        ; since the night of the flood\n"
    "command=\"notify-lab \\\"bath 2\\\"; date\"\n"
    "band_c=2\n"
    "\n"
    "[record]\n"
    "days_kept=30\n";

class AlarmSettingsApplyTest : public QuorvinTest {
 protected:
  void Start(const QString& userFile) {
    UseModule("low=50,high=1500");
    NewWindow();
    QSettings file(userFile, QSettings::IniFormat);
    inForce = alarms::ReadAlarmSettings(file).settings;
    engine = std::make_unique<alarms::AlarmEngine>(inForce);
    feed = std::make_unique<alarms::AlarmFeed>(*engine);
    form->Panel().Controller().AddListener(feed.get());
    windowAlarms = std::make_unique<app::WindowAlarms>(
        *form, *engine,
        app::AlarmSettingsKeeper(
            userFile, inForce, [this](const alarms::AlarmSettings& s) { applied.push_back(s); },
            [this](const QString& line) { log << line; }));
    form->Create();
    windowAlarms->OpenDialog();
  }
  void Apply(const alarms::AlarmSettings& edited) {
    windowAlarms->Dialog()->Show(edited);
    windowAlarms->Dialog()->applyButton->click();
  }
  void TearDown() override { windowAlarms.reset(); }

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("quorvin.conf"));
  alarms::AlarmSettings inForce;
  std::unique_ptr<alarms::AlarmEngine> engine;
  std::unique_ptr<alarms::AlarmFeed> feed;
  std::unique_ptr<app::WindowAlarms> windowAlarms;
  std::vector<alarms::AlarmSettings> applied;
  QStringList log;
};

TEST_F(AlarmSettingsApplyTest, OnlyTheChangedKeysAreWrittenAndTheRestOfTheFileIsKept) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kUserFile);
  file.close();
  Start(path);
  ASSERT_EQ(inForce.command, QStringLiteral("notify-lab \"bath 2\"; date"));

  alarms::AlarmSettings edited = inForce;
  edited.holdMs = 90000;
  Apply(edited);
  // Then from the same dialog, a change of the band (its deadband goes
  // with it) and of the command.
  edited.bandC = 1.5;
  edited.command = QStringLiteral("printf '%s\\n' \"$QUORVIN_ALARM_TITLE\" # log it");
  Apply(edited);

  ASSERT_EQ(applied.size(), 2u);
  EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            "; lab 4, bath 2\n"
            "[alarms]\n"
            "enabled = true        ; since the night of the flood\n"
            "command=\"printf '%s\\\\n' \\\"$QUORVIN_ALARM_TITLE\\\" # log it\"\n"
            "band_c=1.5\n"
            "hold_s=90\n"
            "deadband_c=0.3\n"
            "\n"
            "[record]\n"
            "days_kept=30\n");
  QSettings reread(path, QSettings::IniFormat);
  EXPECT_EQ(alarms::ReadAlarmSettings(reread).settings, edited);
}

TEST_F(AlarmSettingsApplyTest, AFileThatCannotBeWrittenIsSaidAndTheSettingsHold) {
  ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file should be
  Start(path);
  alarms::AlarmSettings edited = inForce;
  edited.enabled = true;
  Apply(edited);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], edited);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(
      log[0].startsWith(QStringLiteral("the alarm settings cannot be written into ") + path))
      << log[0].toStdString();
}

// The dialog's boxes and the settings file's checks share their ranges:
// every box at either end of its range is applied, written, and read back
// from the file as it was, without a message.
TEST_F(AlarmSettingsApplyTest, EachBoxAtEitherEndReadsBackFromTheFileWithoutAWord) {
  Start(path);
  app::AlarmsDialog* dialog = windowAlarms->Dialog();
  alarms::AlarmSettings limitsOn = inForce;
  limitsOn.limitHighC = 40;
  limitsOn.limitLowC = 0;
  for (const bool top : {false, true}) {
    dialog->Show(limitsOn);
    for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>())
      spin->setValue(top ? spin->maximum() : spin->minimum());
    alarms::AlarmSettings edited = dialog->Edited();
    // The keys checked in pairs, set apart as the dialog asks.
    if (top) {
      edited.deadbandC = edited.bandC / 2;
      edited.limitLowC = *edited.limitHighC - 1;
    } else {
      edited.limitHighC = *edited.limitLowC + 1;
    }
    const size_t before = applied.size();
    Apply(edited);
    ASSERT_EQ(applied.size(), before + 1) << dialog->problemLabel->text().toStdString();
    QSettings file(path, QSettings::IniFormat);
    const alarms::ParsedAlarmSettings read = alarms::ReadAlarmSettings(file);
    EXPECT_TRUE(read.messages.isEmpty()) << read.messages.join(u'\n').toStdString();
    EXPECT_EQ(read.settings, applied.back()) << (top ? "maxima" : "minima");
  }
  EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
}

}  // namespace
