// The operator's commands: Set (click and Enter), About, Upgrade, closing.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>

#include "controller/Controller.h"
#include "platform/System.h"
#include "quorvin_version.h"
#include "tests/support/Harness.h"

namespace {

class OperatorTest : public QuorvinTest {
 protected:
  // Starts the program on a module with these limits and lets the start-up
  // finish; forgets its frames.
  void Start(const std::string& setting) {
    UseModule(setting);
    StartProgram();
    ASSERT_TRUE(form->Panel().RefreshTimer().Enabled());
    TakeWrites();
  }
  // The Set command with this text in the box; returns its frames.
  std::vector<std::string> Set(const QString& text) {
    form->setPointBox->setText(text);
    form->setButton->click();
    std::vector<std::string> frames;
    for (const std::string& w : TakeWrites()) frames.push_back(w.substr(0, w.size() - 1));
    return frames;
  }
  void Key(QWidget* target, int key, const QString& text, bool autoRepeat = false,
           quint64 timestamp = 0) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
    press.setTimestamp(timestamp);
    QApplication::sendEvent(target, &press);
  }
  // Set commands since the start-up.
  int SetCommands() {
    int n = -1;
    for (const std::string& w : Driver().Writes()) n += w.rfind("*P01", 0) == 0;
    return n;
  }
};

TEST_F(OperatorTest, TheEntryIsClampedShownWithOneDecimalAndSent) {
  struct Case {
    const char* setting;
    QString typed;
    QString shown;
    std::string register1;
  } cases[] = {
      {"low=50,high=1500", "200", "150.0", "*P012005DC"},
      {"low=50,high=1500", "-3", "5.0", "*P01200000"},
      {"low=50,high=1500", "25.37", "25.3", "*P012000CB"},  // the tenths that go out
      {"low=50,high=1500", "7", "7.0", "*P01200014"},
      {"low=50,high=1500", "25.3 ", "25.3", "*P012000CB"},
      {"low=-1999,high=1500", "-12", "0.0", "*P01A00032"},  // no valid lower limit: 0.0
      // Lower above upper: the upper is sent, and the box shows what went out.
      {"low=500,high=100", "20", "10.0", "*P01200032"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.typed.toStdString());
    Start(c.setting);
    const auto frames = Set(c.typed);
    EXPECT_EQ(form->setPointBox->text(), c.shown);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], c.register1);
    EXPECT_EQ(frames.back(), "*X01");  // the reading after the set point
    EXPECT_EQ(form->setPointBox->selectedText(), c.shown);
    form.reset();
  }
}

TEST_F(OperatorTest, TheSetCommandPausesWithTheRefreshOffThenRestartsIt) {
  Start("");
  form->setPointBox->setText(QStringLiteral("30"));
  const double clicked = clock->NowMs();
  clock->At(1000, [&] {
    EXPECT_FALSE(form->setButton->isEnabled());
    EXPECT_FALSE(form->Panel().RefreshTimer().Enabled());
    EXPECT_TRUE(TakeWrites().empty());
  });
  form->setButton->click();
  const auto& calls = Driver().calls;
  uint64_t firstFrame = 0;
  for (const DriverCall& c : calls)
    if (c.name == "FT_Write" && c.bytes[1] == 'P' && c.atUs / 1000.0 > clicked && firstFrame == 0)
      firstFrame = c.atUs;
  EXPECT_GE(firstFrame / 1000.0 - clicked, 2000.0);
  EXPECT_TRUE(form->setButton->isEnabled());
  EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("30.0"));
  // The next refresh comes 2000 ms after the Set command.
  TakeWrites();
  RunFor(1990);
  EXPECT_TRUE(TakeWrites().empty());
  RunFor(300);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*X01\r"}));
}

TEST_F(OperatorTest, EnterRunsOneSetCommandFromTheBoxOrTheButton) {
  Start("");
  Key(form->setPointBox, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(SetCommands(), 1);
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));  // no carriage return in it

  Key(form->setButton, Qt::Key_Enter, QStringLiteral("\r"));
  EXPECT_EQ(SetCommands(), 2);

  // During a Set command Enter is consumed and does nothing.
  clock->At(500, [&] { Key(form->setPointBox, Qt::Key_Return, QStringLiteral("\r")); });
  form->setButton->click();
  EXPECT_EQ(SetCommands(), 3);

  // Other keys reach the box unchanged.
  form->setPointBox->setText(QString());
  Key(form->setPointBox, Qt::Key_X, QStringLiteral("x"));
  Key(form->setPointBox, Qt::Key_2, QStringLiteral("2"));
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("x2"));
  EXPECT_EQ(SetCommands(), 3);
}

// A key held down (or one whose release never came, which the X server then
// repeats) sends its press again and again: one Set command for the press,
// none for its repeats, while typing still repeats in the box.
TEST_F(OperatorTest, AHeldEnterKeyRunsOneSetCommand) {
  Start("");
  Key(form->setPointBox, Qt::Key_Return, QStringLiteral("\r"));
  for (int i = 0; i < 10; ++i) {
    Key(form->setPointBox, Qt::Key_Return, QStringLiteral("\r"), true);
    Key(form->setButton, Qt::Key_Enter, QStringLiteral("\r"), true);
    // A repeat that reaches Qt apart from its release is not marked as one,
    // but it has the release's server time.
    const quint64 at = 1000 + i;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    release.setTimestamp(at);
    QApplication::sendEvent(form->setPointBox, &release);
    Key(form->setPointBox, Qt::Key_Return, QStringLiteral("\r"), false, at);
    RunFor(2000);
  }
  EXPECT_EQ(SetCommands(), 1);
  form->setPointBox->setText(QString());
  Key(form->setPointBox, Qt::Key_5, QStringLiteral("5"));
  Key(form->setPointBox, Qt::Key_5, QStringLiteral("5"), true);
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("55"));
}

// Text that is not one number is refused: nothing goes out, a beep, a box
// that says so, and the box shows the set point last sent again.
TEST_F(OperatorTest, TextThatIsNotASetPointIsRefusedNotSentAsZero) {
  const char* refused[] = {"abc", "", "   ", "20.035.0", "35,5", "35.5.", "--3", "3 5"};
  for (const char* typed : refused) {
    SCOPED_TRACE(typed);
    Start("low=50,high=1500");
    boxes.clear();
    const int beepsBefore = beeps;
    const auto frames = Set(QString::fromUtf8(typed));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
    EXPECT_EQ(beeps, beepsBefore + 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::BoxKind::Error);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("is not a set point")));
    EXPECT_TRUE(form->setButton->isEnabled());
    EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
    form.reset();
  }
  // Blanks around one number are fine.
  Start("low=50,high=1500");
  EXPECT_EQ(Set(QStringLiteral(" 35.5 "))[0], "*P01200163");
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("35.5"));
}

// The wire carries tenths truncated toward zero; the box shows them, so that
// what the operator reads is what the module holds.
TEST_F(OperatorTest, TheBoxShowsTheTenthsTheModuleReceived) {
  struct Case {
    QString typed;
    QString shown;
    std::string register1;
  } cases[] = {
      {"37.29", "37.2", "*P01200174"},
      {"37.35", "37.3", "*P01200175"},
      {"20.05", "20.0", "*P01200096"},
      {"-3.99", "5.0", "*P01200000"},  // below the lower limit: clamped first
      {"35.5", "35.5", "*P01200163"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Start("low=50,high=1500");
    const auto frames = Set(c.typed);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], c.register1);
    EXPECT_EQ(form->setPointBox->text(), c.shown);
    form.reset();
  }
}

// A number beyond any double is refused as any text that is no set point:
// no exception reaches a box, and the next Set runs as ever.
TEST_F(OperatorTest, ANumberBeyondAnyDoubleIsRefusedAndTheNextSetRuns) {
  Start("");
  for (const char* typed : {"1e400", "-1e400", "\t1e400"}) {
    SCOPED_TRACE(typed);
    boxes.clear();
    const auto frames = Set(QString::fromUtf8(typed));
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("is not a set point (beyond any number)")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
    EXPECT_TRUE(form->setButton->isEnabled());
    EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
  }
  RunFor(2500);
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*X01\r"}));
  EXPECT_EQ(Set(QStringLiteral("35"))[0], "*P0120015E");
}

// Every kind of blank around the number, and the signs of zero: the number
// written goes out, never a 0 for a blank the conversion did not skip.
TEST_F(OperatorTest, BlanksAroundTheNumberAndZerosSignAreTheNumberWritten) {
  const struct {
    const char* typed;
    const char* register1;
    const char* shown;
  } cases[] = {
      {"\t35", "*P0120015E", "35.0"}, {"\n35", "*P0120015E", "35.0"},
      {"\r35", "*P0120015E", "35.0"}, {"\v35", "*P0120015E", "35.0"},
      {"\f35", "*P0120015E", "35.0"}, {"35\r\n", "*P0120015E", "35.0"},
      {"-0", "*P01A00032", "0.0"},    {"-1e-400", "*P01A00032", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Start("low=-400,high=1500");
    const auto frames = Set(QString::fromUtf8(c.typed));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], c.register1);
    EXPECT_EQ(form->setPointBox->text(), QString::fromUtf8(c.shown));
    form.reset();
  }
}

TEST_F(OperatorTest, WithoutLimitsTheSetCommandReadsThemFirstOrSendsNothing) {
  // The start-up breaks off at a bad lower limit; the controller then
  // answers properly.
  UseModule("low=50,high=1500");
  bool bad = true;
  Module().SetResponder([&](const std::string& frame) -> std::optional<sim::Reply> {
    if (frame == "*R01\r" && bad) return sim::Reply{"R0120 44C\r"};
    return std::nullopt;
  });
  StartProgram();
  ASSERT_EQ(boxes.size(), 1u);
  TakeWrites();

  // Still bad: the error, and no set point nobody asked for.
  auto frames = Set(QStringLiteral("-3"));
  EXPECT_EQ(frames, (std::vector<std::string>{"*R01"}));
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(form->setButton->isEnabled());

  bad = false;
  frames = Set(QStringLiteral("-3"));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], "*R01");
  EXPECT_EQ(frames[1], "*R02");
  EXPECT_EQ(frames[2], "*P01200000");  // clamped to the lower limit, 5.0
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("5.0"));
  EXPECT_EQ(State().lowLimit, 5.0);

  // Read once: the next Set command goes straight to the set point.
  frames = Set(QStringLiteral("20"));
  EXPECT_EQ(frames[0], "*P01200096");
}

TEST_F(OperatorTest, TheBoxRoundTripsInACommaLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Start("");
  const auto first = Set(QStringLiteral("25.5"));
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("25,5"));
  const auto second = Set(form->setPointBox->text());
  EXPECT_EQ(second, first);
  EXPECT_EQ(first[0], "*P012000CD");  // 25.5 - 5 = 20.5
  EXPECT_TRUE(form->sensor1Reading->text().contains(u','));
  QLocale::setDefault(QLocale::c());
}

TEST_F(OperatorTest, AboutShowsTheVersionText) {
  Start("");
  form->OnAboutClicked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Information);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Information"));
  const QString expected = QStringLiteral("      Version 2.1.0 \r\r");
  EXPECT_TRUE(boxes[0].text.startsWith(expected));
  const QString notice = boxes[0].text.mid(expected.size());
  EXPECT_FALSE(notice.isEmpty());
  EXPECT_FALSE(notice.contains(u'\r'));
  EXPECT_FALSE(notice.contains(u'\n'));
}

TEST_F(OperatorTest, RefreshesGoOnWhileTheAboutBoxIsOpen) {
  Start("");
  whileBoxOpen = [&](const Box&) { clock->RunFor(7000); };
  clock->At(2100, [&] { form->OnAboutClicked(); });  // inside the refresh's wait
  RunFor(2300);
  int reads = 0;
  for (const std::string& w : Driver().Writes()) reads += w == "*X01\r";
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_GE(reads, 4);
}

TEST_F(OperatorTest, UpgradeGreysTheLinkBeepsAndOpensThePage) {
  Start("");
  bool greyDuringShell = false;
  int beepsBeforeShell = -1;
  context->system.openAddress = [&](const QString& address) {
    greyDuringShell = !form->upgradeLink->isEnabled();
    beepsBeforeShell = beeps;
    opened.push_back(address);
    return true;
  };
  form->OnUpgradeClicked();
  EXPECT_TRUE(greyDuringShell);
  EXPECT_EQ(beepsBeforeShell, 1);
  EXPECT_TRUE(form->upgradeLink->isEnabled());
  ASSERT_EQ(opened.size(), 1u);
  if (QStringLiteral(QUORVIN_UPGRADE_URL).isEmpty()) {
    // The page built beside the program, which names this version.
    QFile page(opened[0]);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << opened[0].toStdString();
    EXPECT_TRUE(page.readAll().contains("This is version " QUORVIN_VERSION "."));
  } else {
    EXPECT_EQ(opened[0], QStringLiteral(QUORVIN_UPGRADE_URL));
  }
}

TEST_F(OperatorTest, ClosingWhenIdleSendsTheStopFramesAndEnds) {
  Start("");
  form->close();
  EXPECT_EQ(TakeWrites(), (std::vector<std::string>{"*Z02\r", "#Z02\r"}));
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(form->isVisible());
  RunFor(10000);
  EXPECT_TRUE(TakeWrites().empty());
}

}  // namespace
