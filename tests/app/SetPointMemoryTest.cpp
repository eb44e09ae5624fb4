// A restart sends the set point last sent to the module, not "20.0".
#include <QSettings>
#include <QTemporaryDir>

#include "app/SetPointMemory.h"
#include "tests/support/Harness.h"

namespace {

// Keeps its settings file in a temporary folder that lives as long as the test, so a value one
// start writes survives form.reset() and is read by the next start.
class SetPointMemoryTest : public QuorvinTest {
 protected:
  // Starts the program as main() does: the box gets the set point kept.
  std::string StartAndTakeSetPointFrame() {
    // The limits give 5.0 and 150.0 °C, so the 80 typed later lies under the top and goes out
    // unclamped.
    UseModule("low=50,high=1500");
    NewWindow();
    memory = std::make_unique<SetPointMemory>(settings, QStringLiteral("S9040401"));
    // Restore runs before Create because Create's start-up sends whatever the box holds; this
    // order is what makes the restart in the first test send 80.0.
    memory->Restore(*form);
    form->Module().AddListener(memory.get());
    form->Create();
    // Each write ends in one terminator byte, which substr drops; rfind(…, 0) == 0 is a prefix
    // test, so the first register-1 frame wins, and the result is empty if none was written.
    for (const std::string& frame : TakeWrites())
      if (frame.rfind("*P01", 0) == 0) return frame.substr(0, frame.size() - 1);
    return {};
  }
  QTemporaryDir folder;
  QSettings settings{folder.filePath(QStringLiteral("quorvin.conf")), QSettings::IniFormat};
  std::unique_ptr<SetPointMemory> memory;
};

TEST_F(SetPointMemoryTest, ARestartSendsTheSetPointLastSentOrTwentyWithNoneKept) {
  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200096");  // 20.0, none kept
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
  form->setPointBox->setText(QStringLiteral("80"));
  form->setButton->click();
  EXPECT_EQ(settings.value(QStringLiteral("set_point/S9040401")).toString(), "80.0");
  // Destroys the window only; the settings object and its file stay for the second start.
  form.reset();

  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200320");  // 80.0
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("80.0"));
}

TEST_F(SetPointMemoryTest, ASetPointThatDidNotReachTheModuleIsNotKept) {
  settings.setValue(QStringLiteral("set_point/S9040401"), QStringLiteral("35.5"));
  StartAndTakeSetPointFrame();
  // With every write failing, the set point never reaches the module, so the kept value must stay
  // 35.5.
  Driver().forced["FT_Write"] = FT_IO_ERROR;
  form->setPointBox->setText(QStringLiteral("60"));
  form->setButton->click();
  EXPECT_EQ(settings.value(QStringLiteral("set_point/S9040401")).toString(), "35.5");
}

TEST_F(SetPointMemoryTest, AValueThatIsNotANumberLeavesTheBoxAsItIs) {
  settings.setValue(QStringLiteral("set_point/S9040401"), QStringLiteral("warm"));
  // Captured to check that the unreadable value is reported by its key while the box keeps the
  // default 20.0.
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartAndTakeSetPointFrame(), "*P01200096");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("set_point/S9040401"), std::string::npos);
}

}  // namespace
