// A restart sends the set point last sent to the module, not "20.0"; it is
// kept in the state file, and the operator's settings file is never
// written for it.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "outputs/SetPointMemory.h"
#include "platform/Texts.h"
#include "tests/support/Harness.h"

namespace {

// A settings file as a person wrote it: comments, an order of their own,
// and a value QSettings would write back in another form.
const QByteArray kSettingsText =
    "; the lab's settings\n"
    "[record]\n"
    "folder=~/lab/record   ; on the big disk\n"
    "\n"
    "[alarms]\n"
    "enabled=true\n"
    "command=\"notify-lab \\\"bath 2\\\"; date\"\n";

class SetPointMemoryTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kSettingsText);
  }
  // Starts the program as main() does: the box gets the set point kept.
  std::string StartAndTakeSetPointFrame() {
    UseModule("low=50,high=1500");
    NewWindow();
    memory =
        std::make_unique<outputs::SetPointMemory>(statePath, &settings, QStringLiteral("S9040401"));
    if (const std::optional<double> kept = memory->Stored())
      form->setPointBox->setText(platform::FormatFixed1(*kept));
    form->Panel().Controller().AddListener(memory.get());
    form->Create();
    for (const std::string& frame : TakeWrites())
      if (frame.rfind("*P01", 0) == 0) return frame.substr(0, frame.size() - 1);
    return {};
  }
  QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }
  void WriteState(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(statePath).absolutePath()));
    QFile file(statePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  void Set(const char* box) {
    form->setPointBox->setText(QString::fromLatin1(box));
    form->setButton->click();
  }

  QTemporaryDir folder;
  const QString settingsPath = folder.filePath(QStringLiteral("quorvin.conf"));
  const QString statePath = folder.filePath(QStringLiteral("state/quorvin/state.conf"));
  QSettings settings{settingsPath, QSettings::IniFormat};
  std::unique_ptr<outputs::SetPointMemory> memory;
};

TEST_F(SetPointMemoryTest, ARestartSendsTheSetPointLastSentAndTheSettingsFileIsNeverWritten) {
  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200096");  // 20.0, none kept
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
  Set("80");
  EXPECT_EQ(QSettings(statePath, QSettings::IniFormat).value("set_point/S9040401"), "80.0");
  form.reset();

  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200320");  // 80.0
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("80.0"));
  settings.sync();
  EXPECT_EQ(Read(settingsPath), kSettingsText);
}

// What an earlier version kept in the settings file starts the module
// while the state file has nothing for it; from the first Set on, the
// state file's value holds. The settings file is only read.
TEST_F(SetPointMemoryTest, AnEarlierVersionsSetPointIsUsedWithoutWritingTheSettingsFile) {
  QFile file(settingsPath);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("[set_point]\nS9040401=35.5\n");
  file.close();
  settings.sync();  // QSettings reads a file it has read before again only then
  const QByteArray before = Read(settingsPath);
  EXPECT_NE(StartAndTakeSetPointFrame(), "*P01200096");  // not 20.0: the start-up sends 35.5
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("35.5"));
  EXPECT_EQ(QSettings(statePath, QSettings::IniFormat).value("set_point/S9040401"), "35.5");
  Set("60");
  form.reset();
  StartAndTakeSetPointFrame();
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("60.0"));
  settings.sync();
  EXPECT_EQ(Read(settingsPath), before);
}

TEST_F(SetPointMemoryTest, OtherLinesOfTheStateFileAreKept) {
  WriteState("[set_point]\nS1111111=42.0\nS9040401=30.0\n[window]\nx=3\n");
  StartAndTakeSetPointFrame();
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("30.0"));
  Set("45");
  EXPECT_EQ(Read(statePath), "[set_point]\nS1111111=42.0\nS9040401=45.0\n[window]\nx=3\n");
}

TEST_F(SetPointMemoryTest, ASetPointThatDidNotReachTheModuleIsNotKept) {
  StartAndTakeSetPointFrame();
  Driver().forced["FT_Write"] = FT_IO_ERROR;
  Set("60");
  EXPECT_EQ(QSettings(statePath, QSettings::IniFormat).value("set_point/S9040401"), "20.0");
}

TEST_F(SetPointMemoryTest, AValueThatIsNotANumberLeavesTheBoxAsItIs) {
  WriteState("[set_point]\nS9040401=warm\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200096");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("set_point/S9040401"), std::string::npos);
}

// A state file that cannot be written is said once, not at every Set, and
// the module is set all the same.
TEST_F(SetPointMemoryTest, AStateFileThatCannotBeWrittenIsSaidOnce) {
  ASSERT_TRUE(QDir().mkpath(statePath));  // a folder where the file should be
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200096");
  Set("45");
  Set("46");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("is a folder, not a file"), std::string::npos) << said;
  const size_t first = said.find("cannot be kept in " + statePath.toStdString());
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be kept", first + 1), std::string::npos) << said;
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("46.0"));
}

}  // namespace
