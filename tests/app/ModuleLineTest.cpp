// How a lab tells its windows apart: where each opens, the line at the
// window's foot naming a named module and the active alarms, and the
// default module's window and picture as they always were without an
// alarm. Also the service's journal line made of a box.
#include <QPalette>

#include "app/ModuleLine.h"
#include "app/Surroundings.h"
#include "tests/support/Harness.h"

namespace {

using ModuleLineTest = QuorvinTest;

TEST(PlacedOriginTest, EachPlaceBesideTheOneBeforeAndOnTheScreen) {
  const QSize screen(1920, 1080), window(317, 120);
  const struct {
    int place;
    QPoint origin;
  } cases[] = {
      {0, {801, 480}},   // centred, as the window always opened
      {1, {1229, 480}},  // beside it, a wide window's stride away
      {2, {373, 640}},   // the screen's columns used up: a row lower, below
      {3, {801, 640}},   // the window and a title bar
      {5, {373, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const QPoint origin = app::PlacedOrigin(screen, window, 428, c.place);
    EXPECT_EQ(origin, c.origin);
    EXPECT_LE(origin.x() + window.width(), screen.width());
    EXPECT_LE(origin.y() + window.height(), screen.height());
  }
  // A screen narrower than the window: centred, whatever the place.
  EXPECT_EQ(app::PlacedOrigin({300, 200}, window, 428, 2), QPoint(-8, 40));
  // Places that fill every row start again from the top row.
  const QPoint far = app::PlacedOrigin({900, 300}, window, 428, 40);
  EXPECT_LE(far.y() + window.height(), 300);
}

TEST_F(ModuleLineTest, TheDefaultModulesWindowShowsALineOnlyForAnAlarm) {
  app::MainWindow window(*context);
  const platform::Label* line = window.Line().Label();
  EXPECT_TRUE(line->isHidden());
  const QImage plain = window.Capture();
  window.ShowAlarms(QStringLiteral("Module lost"));
  EXPECT_FALSE(line->isHidden());
  EXPECT_EQ(line->text(), QStringLiteral("ALARM: Module lost"));
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_NE(window.Capture(), plain) << "the picture shows the alarm";
  window.ShowAlarms(QString());
  EXPECT_TRUE(line->isHidden());
  EXPECT_EQ(window.Capture(), plain) << "and is as it was once the alarm has gone";
}

TEST_F(ModuleLineTest, ANamedModulesWindowNamesItBetweenTheLinks) {
  UseModule("");
  NewWindow();
  form->SetModule(QStringLiteral("bath"), 1);
  const platform::Label* line = form->Line().Label();
  EXPECT_EQ(line->text(), QStringLiteral("Module bath"));
  EXPECT_NE(line->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  form->ShowAlarms(QStringLiteral("Press Set"));
  EXPECT_EQ(line->text(), QStringLiteral("bath \u2014 ALARM: Press Set"));
  EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  form->ShowAlarms(QString());
  EXPECT_EQ(line->text(), QStringLiteral("Module bath"));
  // Narrowed at the start, the line stays between About and Upgrade.
  form->Create();
  if (!form->isVisible()) form->show();
  EXPECT_FALSE(line->isHidden());
  EXPECT_GT(line->geometry().left(), form->aboutLink->geometry().right());
  EXPECT_LT(line->geometry().right(), form->upgradeLink->geometry().left());
  EXPECT_GE(line->width(), 200);
}

TEST(JournalLineTest, ABoxIsOneLineOfSentences) {
  const struct {
    const char* box;
    const char* line;
  } cases[] = {
      {"Temperature Controller Module not found. Check USB connection and restart\r\rNo USB "
       "bridge with the serial number S9040401 is plugged in.",
       "Temperature Controller Module not found. Check the USB connection; the service looks "
       "for it again by itself. No USB bridge with the serial number S9040401 is plugged in."},
      {"First line\r\n  second   line.\r\rThird:\rfourth",
       "First line. second line. Third: fourth"},
      {"One line.", "One line."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::JournalLine(QString::fromUtf8(c.box)).toStdString(), c.line);
}

}  // namespace
