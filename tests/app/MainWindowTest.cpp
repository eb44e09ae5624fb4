// The main window: layout, size and centring, demo mode, the error box.
#include <QAction>
#include <QFontInfo>

#include "controller/Controller.h"
#include "platform/Errors.h"
#include "platform/Forms.h"
#include "tests/support/Harness.h"

namespace {

using MainWindowTest = QuorvinTest;

// Counts the free pixels between the control's right edge and its parent's right edge.
// QRect::right() is left + width - 1, hence the extra 1: a 40-wide control at x 50 in a 100-wide
// parent has right() 89 and a gap of 10.
int RightGap(const QWidget* control) {
  return control->parentWidget()->width() - control->geometry().right() - 1;
}

// Checks the window as it is built, before any program start: caption, size, place, and each
// control's position, visibility, font and text.
TEST_F(MainWindowTest, LayoutAsLoaded) {
  app::MainWindow window(*context);
  EXPECT_EQ(window.Caption(), QStringLiteral("Quorvin"));
  EXPECT_EQ(window.size(), QSize(413, 94));
  EXPECT_EQ(window.pos(), QPoint(582, 605));

  // One row per control. The name only labels failures through SCOPED_TRACE, and fontPixels is
  // compared with the font's pixel size.
  struct Control {
    const char* name;
    QWidget* widget;
    QPoint at;
    QString text;
    bool visible;
    int fontPixels;
    bool bold;
  } controls[] = {
      {"Label1", window.sensor1Reading, {8, 32}, "+++.+ ", true, 32, false},
      {"Label2", window.sensor1Caption, {8, 8}, "Temperature", true, 11, true},
      {"Label3", window.setPointCaption, {248, 8}, "Set Point (Deg C)", true, 11, true},
      {"Label4", window.aboutLink, {0, 80}, "About", true, 9, false},
      {"Label5", window.sensor2Caption, {128, 8}, "Temperature 2", false, 11, true},
      {"Label6", window.sensor2Reading, {128, 32}, "+++.+", false, 32, false},
      {"Label7", window.upgradeLink, {368, 80}, "Upgrade", true, 9, false},
      {"Edit1", window.setPointBox, {248, 32}, "20.0", true, 32, false},
      {"Button1", window.setButton, {360, 32}, "Set", true, 11, false},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.widget->pos(), c.at);
    // isHidden is used because the window is never shown, and isVisible would be false for every
    // child of an unshown window.
    EXPECT_EQ(!c.widget->isHidden(), c.visible);
    EXPECT_EQ(c.widget->font().pixelSize(), c.fontPixels);
    EXPECT_EQ(c.widget->font().bold(), c.bold);
    // Text is read from whichever of the three widget kinds matches; any other kind leaves it
    // empty.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(c.widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) text = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) text = button->text();
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(window.setPointBox->size(), QSize(105, 41));
  EXPECT_EQ(window.setButton->size(), QSize(41, 41));
  EXPECT_EQ(window.sensor1Reading->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(window.sensor2Reading->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(window.setPointBox->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_TRUE(window.sensor1Reading->autoFillBackground());
  // Walks the focus chain past widgets without Tab focus, so the next Tab stop after the set-point
  // box must be the Set button.
  QWidget* next = window.setPointBox->nextInFocusChain();
  while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, window.setButton);
  EXPECT_EQ(window.sensor1Caption->focusPolicy(), Qt::NoFocus);
  // The refresh timer is still off before the program starts, yet already holds its 2000 ms
  // interval.
  EXPECT_FALSE(window.Panel().RefreshTimer().Enabled());
  EXPECT_EQ(window.Panel().RefreshTimer().Interval(), 2000u);
  // The layout's faces are mapped to installed ones at the same height.
  EXPECT_EQ(QFontInfo(window.sensor1Reading->font()).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(QFontInfo(window.aboutLink->font()).family(), QStringLiteral("Liberation Serif"));
}

// Each screen size gets a fresh program start, and the form is reset after each case. The window
// is narrowed to an outer width of 317 and centred: (1920 - 317) / 2 = 801 and (1024 - 317) / 2 =
// 353.
TEST_F(MainWindowTest, NarrowedAndCentredWithRightAnchoredControlsFollowing) {
  struct Case {
    QSize screen;
    int left;
  } cases[] = {{{1920, 1080}, 801}, {{1024, 768}, 353}};
  for (const Case& c : cases) {
    UseModule("");
    screenSize = c.screen;
    StartProgram();
    EXPECT_EQ(form->OuterWidth(), 317);
    EXPECT_EQ(form->Left(), c.left);
    // The top follows the same integer halving, applied to the screen's height.
    EXPECT_EQ(form->Top(), (c.screen.height() - form->OuterHeight()) / 2);
    // Right-anchored controls keep their right gaps after the narrowing, while the left-anchored
    // reading keeps its position.
    EXPECT_EQ(RightGap(form->setButton), 12);
    EXPECT_EQ(RightGap(form->setPointBox), 60);
    EXPECT_EQ(form->sensor1Reading->pos(), QPoint(8, 32));  // left-anchored stays
    form.reset();
  }
}

// The origin is (screen - width) / 2 with C++ integer division, which truncates toward zero. So
// (314 - 317) / 2 = -3 / 2 gives -1 where flooring would give -2, and (100 - 317) / 2 = -217 / 2
// gives -108.
TEST(CentredOriginTest, HalvesTowardZero) {
  EXPECT_EQ(app::CentredOrigin(1920, 317), 801);
  EXPECT_EQ(app::CentredOrigin(314, 317), -1);  // not -2
  EXPECT_EQ(app::CentredOrigin(317, 317), 0);
  EXPECT_EQ(app::CentredOrigin(100, 317), -108);
}

// The simulated module's mark stays after every title the window shows:
// the module's caption as it changes, and the alarms'.
TEST_F(MainWindowTest, TheTitleSuffixFollowsEveryTitle) {
  app::MainWindow window(*context);
  // The suffix is kept apart from the caption and appended to whatever caption is current.
  window.SetTitleSuffix(QStringLiteral(" (simulated)"));
  EXPECT_EQ(window.Caption(), QStringLiteral("Quorvin (simulated)"));
  window.OnCaption(QStringLiteral("TC-4 Temperature Controller."));
  EXPECT_EQ(window.Caption(), QStringLiteral("TC-4 Temperature Controller. (simulated)"));
  // An alarm text replaces the caption with the alarm form, and the suffix still follows. An empty
  // alarm text then restores the module's caption.
  window.ShowAlarms(QStringLiteral("Module lost"));
  EXPECT_EQ(window.Caption(), QStringLiteral("ALARM: Module lost \u2014 Quorvin (simulated)"));
  window.ShowAlarms(QString());
  EXPECT_EQ(window.Caption(), QStringLiteral("TC-4 Temperature Controller. (simulated)"));
}

TEST_F(MainWindowTest, DemoModeShowsItsBoxBeforeTheWindowAndSendsNothing) {
  // An absent module puts the program in demo mode.
  UseModule("absent");
  bool visibleDuringBox = true;
  // The hook runs while the box is open, recording whether the window had already been shown at
  // that moment.
  whileBoxOpen = [&](const Box&) { visibleDuringBox = form->isVisible(); };
  StartProgram();
  // Ten seconds would cover several 2 s refreshes had the timer been started; no write to the
  // driver shows none went out.
  RunFor(10000);

  EXPECT_FALSE(visibleDuringBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Caption(), QStringLiteral("Quorvin    DEMO MODE"));
  EXPECT_FALSE(form->setButton->isEnabled());
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("+++.+ "));
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
  EXPECT_FALSE(form->setPointBox->isReadOnly());
  EXPECT_FALSE(form->Panel().RefreshTimer().Enabled());
  EXPECT_TRUE(Driver().Writes().empty());

  form->close();  // closing in demo mode sends nothing either
  EXPECT_TRUE(Driver().Writes().empty());
  EXPECT_TRUE(Ended());
}

// The full stop is added only when the last character's code is above '.'. '?' is above it, so
// "Why?" becomes "Why?."; '!' and ')' are below it and '.' is equal to it, so those texts stay as
// they are. An empty message gets nothing.
TEST_F(MainWindowTest, ErrorBoxAddsAFullStopAfterCharactersAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Floating point overflow", "Floating point overflow."},
      {"Done.", "Done."},
      {"Why?", "Why?."},   // '?' comes after '.'
      {"Stop!", "Stop!"},  // '!' comes before '.'
      {"(x)", "(x)"},      // so does ')'
      {"", ""},
  };
  for (const Case& c : cases) {
    boxes.clear();
    // Guarded runs the lambda and turns the thrown platform::Exception into exactly one error box.
    context->Guarded([&] { throw platform::Exception(QString::fromUtf8(c.message)); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Quorvin"));
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.shown));
  }
}

// The history opens from the context menu and with Ctrl+H, on the record's
// folder, adding nothing to the layout.
TEST_F(MainWindowTest, TheHistoryAndTheAlarmsOpenFromTheContextMenuAndShortcuts) {
  app::MainWindow window(*context);
  std::vector<std::pair<QString, QStringList>> started;
  // The stub records each program and its arguments instead of starting anything, and reports
  // success.
  context->system.startProgram = [&](const QString& program, const QStringList& arguments) {
    started.push_back({program, arguments});
    return true;
  };
  window.SetRecordFolder(QStringLiteral("/lab/record"));
  EXPECT_EQ(window.contextMenuPolicy(), Qt::ActionsContextMenu);
  // Four actions, in this order: history, alarms, note, programs.
  ASSERT_EQ(window.actions().size(), 4);
  QAction* history = window.actions().front();
  QAction* alarms = window.actions().at(1);
  QAction* note = window.actions().at(2);
  QAction* programs = window.actions().back();
  EXPECT_EQ(programs->text(), QStringLiteral("Programs..."));
  EXPECT_EQ(programs->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  int programDialogs = 0;
  // Triggering before a handler is assigned must do nothing and must show no box.
  programs->trigger();  // nobody to open the dialog yet: nothing happens
  window.OnProgramsRequested = [&] { ++programDialogs; };
  programs->trigger();
  EXPECT_EQ(programDialogs, 1);
  EXPECT_EQ(note->text(), QStringLiteral("Note..."));
  EXPECT_EQ(note->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
  int notes = 0;
  note->trigger();  // nobody to open the dialog yet: nothing happens
  window.OnNoteRequested = [&] { ++notes; };
  note->trigger();
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(alarms->text(), QStringLiteral("Alarms..."));
  EXPECT_EQ(alarms->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  int opened = 0;
  alarms->trigger();  // nobody to open the dialog yet: nothing happens
  window.OnAlarmsRequested = [&] { ++opened; };
  alarms->trigger();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(history->text(), QStringLiteral("Quorvin History"));
  EXPECT_EQ(history->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  history->trigger();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].first.endsWith(QStringLiteral("/quorvin-history")));
  EXPECT_EQ(started[0].second, QStringList{QStringLiteral("/lab/record")});
  // A named module's: the lab's folder, with the module shown, so that the
  // history's module box reaches the others.
  window.SetModule(QStringLiteral("bath"), 1);
  window.SetRecordFolder(QStringLiteral("/lab/record/bath"));
  history->trigger();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].second, (QStringList{QStringLiteral("--module"), QStringLiteral("bath"),
                                            QStringLiteral("/lab/record")}));

  // A start that fails is reported in a box rather than silently dropped.
  context->system.startProgram = [](const QString&, const QStringList&) { return false; };
  history->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Quorvin History could not be started")));
}

// The information box carries its own caption instead of the program's name.
TEST_F(MainWindowTest, InformationBoxHasItsOwnCaption) {
  context->boxes.ShowInformation(QStringLiteral("hello"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Information);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Information"));
}

}  // namespace
