// The menus and dialogs the window opens, opened while the module is being
// read: none of them holds a reading, a Set or the stop up. A menu with a
// loop of its own would keep the reading's wait from returning for as long
// as it stays open.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "alarms/AlarmFeed.h"
#include "app/WindowAlarms.h"
#include "record/RecordFormat.h"
#include "tests/support/Harness.h"
#include "tests/support/TestRecord.h"

namespace {

QMenu* OpenMenu() {
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void CloseMenus() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

class MenusTest : public QuorvinTest, public alarms::AlarmListener {
 protected:
  // The program with a record, the alarms (a module lost after 10 s without
  // a whole reading) and the alarm service's once-a-second pass, all on the
  // driven clock. Every frame written and every reply read is timed.
  void Start(const std::string& module) {
    UseModule(module);
    NewWindow();
    log.Attach(*form);
    alarms::AlarmSettings settings;
    settings.enabled = true;
    settings.lostAfterMs = 10 * 1000;
    engine = std::make_unique<alarms::AlarmEngine>(settings);
    engine->AddListener(this);
    engine->AddListener(log.recorder.get());
    feed = std::make_unique<alarms::AlarmFeed>(*engine);
    form->Panel().Controller().AddListener(feed.get());
    windowAlarms = std::make_unique<app::WindowAlarms>(*form, *engine, [](const auto&) {});
    Advance();
    Driver().observer = [this](const DriverCall& call) {
      if (call.name != "FT_Write") return;
      writes.push_back({call.bytes, WallOf(call)});
      if (armed && armed(call.bytes)) armed = nullptr;
    };
    log.recorder->Started();
    form->Create();
  }
  void TearDown() override {
    CloseMenus();
    Driver().observer = nullptr;
    windowAlarms.reset();
    if (engine) engine->RemoveListener(this);
    if (form && log.recorder) form->Panel().Controller().RemoveListener(log.recorder.get());
  }
  void Advance() {
    clock->At(1000, [this] {
      if (!engine) return;
      engine->Advance(clock->WallTimeMs());
      Advance();
    });
  }
  void OnAlarmEvent(const alarms::AlarmEvent& event) override { alarmEvents.push_back(event); }
  int64_t WallOf(const DriverCall& call) const {
    return clock->wallAtZeroMs + static_cast<int64_t>(call.atUs / 1000);
  }

  // Right-clicks `target` as the window system delivers it, `atMs` after
  // the next frame `frame` goes out (inside that exchange's wait). The click
  // is recorded in `click`: whether its handling returned at once, or ran a
  // loop of its own until its menu closed. `whileOpen` schedules what the
  // operator does with the menu open; inside such a loop, that time passes
  // in the loop, the window handling its messages there.
  void RightClickInWait(
      QWidget* target, const std::string& frame, uint32_t atMs,
      std::function<void()> whileOpen = [] {}) {
    armed = [=, this](const std::string& written) {
      if (written != frame) return false;
      clock->At(atMs, [=, this] { RightClick(target, whileOpen); });
      return true;
    };
  }
  void RightClick(QWidget* target, const std::function<void()>& whileOpen) {
    click.atMs = clock->WallTimeMs();
    click.duringExchange = Controller().ExchangeRunning();
    auto inside = std::make_shared<bool>(true);
    auto looped = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [=, this] {
      if (!*inside) return;
      *looped = true;
      whileOpen();
      clock->RunFor(120000, [this] { return Ended() || OpenMenu() == nullptr; });
      CloseMenus();
    });
    const QPoint centre = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre, target->mapToGlobal(centre));
    QApplication::sendEvent(target, &event);
    *inside = false;
    click.returnedAtOnce = !*looped;
    click.menu = OpenMenu();
    if (click.returnedAtOnce) whileOpen();
  }

  // When the frame last went out before `wallMs`; -1 if never.
  int64_t LastWriteBefore(const std::string& frame, int64_t wallMs) const {
    int64_t at = -1;
    for (const auto& [bytes, when] : writes)
      if (bytes == frame && when <= wallMs) at = when;
    return at;
  }
  int64_t FirstWriteAfter(const std::string& prefix, int64_t wallMs) const {
    for (const auto& [bytes, when] : writes)
      if (bytes.rfind(prefix, 0) == 0 && when >= wallMs) return when;
    return -1;
  }

  TestRecord log{*clock};
  std::unique_ptr<alarms::AlarmEngine> engine;
  std::unique_ptr<alarms::AlarmFeed> feed;
  std::unique_ptr<app::WindowAlarms> windowAlarms;
  std::vector<alarms::AlarmEvent> alarmEvents;
  std::vector<std::pair<std::string, int64_t>> writes;  // frame, wall time
  // Set by RightClickInWait: true once it has seen its frame go out.
  std::function<bool(const std::string& frame)> armed;
  struct {
    int64_t atMs = -1;
    bool duringExchange = false;
    bool returnedAtOnce = false;
    QPointer<QMenu> menu;  // the menu open once the click was handled
  } click;
};

class HeldMenuTest : public MenusTest, public ::testing::WithParamInterface<const char*> {};

// The window's menu opened inside a refresh's wait for the reply and held
// open: the readings go on every 2 s, no alarm, each row stamped within its
// own reading; a Set and the stop with the menu still open go out on time.
TEST_P(HeldMenuTest, TheWindowsMenuHeldOpenInAReadingsWaitHoldsNothingUp) {
  Start(GetParam());
  RunFor(6000);  // past the start-up, into the refreshes
  const int64_t startedMs = clock->wallAtZeroMs;
  // The operator holds the menu for 40 s, sets 30 and closes the window,
  // the menu open all the while.
  int64_t setAtMs = -1;
  int64_t closeAtMs = -1;
  RightClickInWait(form->sensor1Reading, "*X01\r", 100, [&] {
    clock->At(40000, [&] {
      setAtMs = clock->WallTimeMs();
      form->setPointBox->setText(QStringLiteral("30"));
      form->setButton->click();
    });
    clock->At(46000, [&] {
      EXPECT_NE(OpenMenu(), nullptr);
      closeAtMs = clock->WallTimeMs();
      form->close();
    });
  });
  RunFor(2500);
  ASSERT_GE(click.atMs, 0);
  EXPECT_TRUE(click.duringExchange);
  EXPECT_TRUE(click.returnedAtOnce) << "the menu ran a loop of its own";
  ASSERT_TRUE(click.menu);
  {
    QStringList entries;
    for (QAction* action : click.menu->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Quorvin History"), QStringLiteral("Alarms..."),
                                    QStringLiteral("Note..."), QStringLiteral("Programs...")}));
  }
  RunFor(60000);
  ASSERT_TRUE(Ended());
  log.writer->Stop();

  EXPECT_TRUE(alarmEvents.empty());
  std::vector<int64_t> refreshes;
  for (const record::Row& row : log.Rows()) {
    if (row.sensors[0].state == record::SensorState::None) continue;
    // Each row is stamped within its own reading: after its first frame,
    // no later than its replies' waits and read time-outs allow.
    const int64_t frameAt = LastWriteBefore("*X01\r", row.utcMs);
    ASSERT_GE(frameAt, 0);
    EXPECT_LE(row.utcMs - frameAt, 1000) << "row at " << row.utcMs - startedMs << " ms";
    if (row.kind == record::Kind::Refresh && row.utcMs < setAtMs) refreshes.push_back(row.utcMs);
  }
  // Every 2 s from before the click to the Set.
  ASSERT_GE(refreshes.size(), 20u);
  EXPECT_LE(refreshes.front(), click.atMs);
  EXPECT_GE(refreshes.back(), setAtMs - 2000);
  for (size_t i = 1; i < refreshes.size(); ++i)
    EXPECT_EQ(refreshes[i] - refreshes[i - 1], 2000) << "after " << refreshes[i - 1] - startedMs;
  // The Set sends its set point after its 2 s pause; the stop's frames go
  // out within the reading in progress.
  const int64_t sentAt = FirstWriteAfter("*P01", setAtMs);
  ASSERT_GE(sentAt, 0);
  EXPECT_LE(sentAt - setAtMs, 2500);
  const int64_t stopAt = FirstWriteAfter("*Z02", closeAtMs);
  ASSERT_GE(stopAt, 0);
  EXPECT_LE(stopAt - closeAtMs, 1000);
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoSensors, HeldMenuTest, ::testing::Values("", "dual"));

// An entry's text as shown, without its mnemonic and shortcut.
QString Plain(const QAction* action) {
  return action->text().remove(u'&').section(u'\t', 0, 0);
}

QAction* Entry(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (Plain(action) == text) return action;
  return nullptr;
}

// Every context menu the window and the Alarms dialog can open, opened
// inside a reading's wait: handled at once, as a popup with the entries
// the widget's own menu has, each doing its work when chosen.
TEST_F(MenusTest, EveryContextMenuOpensAtOnceAsAPopup) {
  Start("");
  RunFor(5000);
  windowAlarms->OpenDialog();
  app::AlarmsDialog* dialog = windowAlarms->Dialog();
  ASSERT_NE(dialog, nullptr);
  auto* spin = dialog->findChild<QDoubleSpinBox*>();
  auto* command = dialog->findChild<QLineEdit*>();
  QScrollBar* bar = dialog->activeList->verticalScrollBar();
  ASSERT_NE(spin, nullptr);
  ASSERT_NE(command, nullptr);
  struct Case {
    const char* name;
    QWidget* target;
    std::function<void(QMenu* menu)> check;
  } const cases[] = {
      {"the window, through a label", form->sensor1Reading,
       [&](QMenu* menu) { EXPECT_EQ(menu->actions(), form->actions()); }},
      {"the set-point box", form->setPointBox,
       [](QMenu* menu) { EXPECT_NE(Entry(menu, QStringLiteral("Select All")), nullptr); }},
      {"a spin box of the Alarms dialog", spin,
       [&](QMenu* menu) {
         EXPECT_NE(Entry(menu, QStringLiteral("Select All")), nullptr);
         QAction* up = Entry(menu, QStringLiteral("Step up"));
         ASSERT_NE(up, nullptr);
         EXPECT_NE(Entry(menu, QStringLiteral("Step down")), nullptr);
         spin->setValue(spin->minimum());
         up->trigger();
         EXPECT_EQ(spin->value(), spin->minimum() + spin->singleStep());
       }},
      {"the Alarms dialog's command box", command,
       [](QMenu* menu) { EXPECT_NE(Entry(menu, QStringLiteral("Paste")), nullptr); }},
      {"the scroll bar of the active alarms", bar,
       [&](QMenu* menu) {
         QStringList entries;
         for (QAction* action : menu->actions())
           if (!action->isSeparator()) entries << Plain(action);
         EXPECT_EQ(entries, (QStringList{"Top", "Bottom", "Page up", "Page down", "Scroll up",
                                         "Scroll down"}));
         bar->setRange(0, 1000);
         bar->setValue(500);
         Entry(menu, QStringLiteral("Bottom"))->trigger();
         EXPECT_EQ(bar->value(), 1000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    click = {};
    RightClickInWait(c.target, "*X01\r", 100);
    RunFor(2500);
    ASSERT_GE(click.atMs, 0);
    EXPECT_TRUE(click.duringExchange);
    EXPECT_TRUE(click.returnedAtOnce) << "the menu ran a loop of its own";
    if (!click.menu) {
      ADD_FAILURE() << "no menu open after the click";
      continue;
    }
    EXPECT_TRUE(click.menu->isVisible());
    c.check(click.menu);
    CloseMenus();
  }
}

// The menu's entries chosen while a reading waits for its reply: the
// history's failure to start is said once the reading has ended, not in a
// box inside its wait; the Alarms dialog opens at once.
TEST_F(MenusTest, AnEntryChosenInAReadingsWaitSaysItsFailureOnceTheLinkIsFree) {
  Start("dual");
  RunFor(5000);
  context->system.startProgram = [](const QString&, const QStringList&) { return false; };
  bool boxDuringSequence = true;
  whileBoxOpen = [&](const Box&) {
    boxDuringSequence = form->Panel().Gate().Running() != panel::LinkGate::Sequence::None;
  };
  QAction* history = form->actions().front();
  QAction* alarms = form->actions().at(1);
  ASSERT_EQ(Plain(history), QStringLiteral("Quorvin History"));
  ASSERT_EQ(Plain(alarms), QStringLiteral("Alarms..."));
  int64_t chosenAt = -1;
  RightClickInWait(form->sensor1Reading, "*X01\r", 100, [&] {
    clock->At(10, [&] {
      chosenAt = clock->WallTimeMs();
      EXPECT_TRUE(Controller().ExchangeRunning());
      history->trigger();
      alarms->trigger();
      EXPECT_TRUE(windowAlarms->Dialog() && windowAlarms->Dialog()->isVisible());
      EXPECT_TRUE(boxes.empty());
    });
  });
  RunFor(2500);
  ASSERT_GE(chosenAt, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Quorvin History could not be started")));
  EXPECT_FALSE(boxDuringSequence);
  // Shown at the end of that reading (its second sensor's reply).
  EXPECT_LE(boxes[0].atMs - (chosenAt - clock->wallAtZeroMs), 500.0);
}

}  // namespace
