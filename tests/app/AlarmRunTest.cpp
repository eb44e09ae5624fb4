// The alarms in the running program: scripted runs of the simulated module
// on the clock the test drives, read every 2 s by the program itself, each
// with the exact alarm events it must produce and when.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <cmath>
#include <functional>
#include <ostream>

#include "alarms/AlarmFeed.h"
#include "app/WindowAlarms.h"
#include "tests/support/Harness.h"

namespace {

using alarms::EventType;
using alarms::Kind;

constexpr int kNoSensor = alarms::kNoSensor;

// An event as a case expects it: when, in seconds since the program
// started, from `fromS` to `toS`.
struct Expected {
  EventType type;
  Kind kind;
  int sensor;
  double fromS;
  double toS;
};

struct Seen {
  EventType type;
  Kind kind;
  int sensor;
  double atS;
  std::optional<double> reference;
};
std::ostream& operator<<(std::ostream& out, const Seen& e) {
  return out << alarms::EventWord(e.type).toStdString() << ' '
             << alarms::KindWord(e.kind).toStdString() << " #" << e.sensor << " at " << e.atS
             << " s";
}

class AlarmRunTest;

struct RunCase {
  const char* name;
  const char* module;  // QUORVIN_SIM
  std::function<void(alarms::AlarmSettings&)> settings;
  std::function<void(AlarmRunTest&)> script;
  std::vector<Expected> expected;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class AlarmRunTest : public QuorvinTest,
                     public alarms::AlarmListener,
                     public controller::ControllerListener {
 public:
  void Start(const std::string& module, const alarms::AlarmSettings& settings) {
    UseModule(module);
    NewWindow();
    engine = std::make_unique<alarms::AlarmEngine>(settings);
    engine->AddListener(this);
    form->Panel().Controller().AddListener(this);
    feed = std::make_unique<alarms::AlarmFeed>(*engine);
    form->Panel().Controller().AddListener(feed.get());
    windowAlarms = std::make_unique<app::WindowAlarms>(
        *form, *engine, [this](const alarms::AlarmSettings& s) { applied.push_back(s); });
    startWallMs = clock->WallTimeMs();
    form->Create();
  }
  void OnAlarmEvent(const alarms::AlarmEvent& e) override {
    seen.push_back({e.type, e.kind, e.sensor, SinceStart(e.timeMs), e.reference});
  }
  void OnReading(const controller::SensorReading& r) override {
    if (r.sensor == 1 && r.celsius) readings.push_back({SinceStart(r.wallMs), *r.celsius});
  }
  double SinceStart(int64_t wallMs) const {
    return static_cast<double>(wallMs - startWallMs) / 1000;
  }
  // When sensor 1's readings last went beyond `reference` (the band or a
  // limit) and stayed there up to `atS`.
  double SpanStart(const Seen& raise, const alarms::AlarmSettings& s) const {
    const auto beyond = [&](double c) {
      switch (raise.kind) {
        case Kind::LimitHigh:
          return c > *raise.reference;
        case Kind::LimitLow:
          return c < *raise.reference;
        default:
          return std::abs(c - *raise.reference) > s.bandC;
      }
    };
    double start = -1;
    for (const auto& [atS, celsius] : readings) {
      if (atS > raise.atS) break;
      if (!beyond(celsius))
        start = -1;
      else if (start < 0)
        start = atS;
    }
    return start;
  }
  // Runs the program until `s` seconds after its start.
  void RunUntil(double s) {
    const double nowS = clock->NowMs() / 1000;
    if (s > nowS) RunFor(static_cast<uint32_t>((s - nowS) * 1000));
  }
  // The operator types a set point and presses Set.
  void Set(const QString& text) {
    form->setPointBox->setText(text);
    form->setButton->click();
  }

  void TearDown() override {
    windowAlarms.reset();
    if (engine) engine->RemoveListener(this);
    if (form) form->Panel().Controller().RemoveListener(this);
  }

  std::unique_ptr<alarms::AlarmEngine> engine;
  std::unique_ptr<alarms::AlarmFeed> feed;
  std::unique_ptr<app::WindowAlarms> windowAlarms;
  std::vector<alarms::AlarmSettings> applied;
  std::vector<Seen> seen;
  std::vector<std::pair<double, double>> readings;  // sensor 1: seconds, degrees
  int64_t startWallMs = 0;
};

alarms::AlarmSettings On() {
  alarms::AlarmSettings s;
  s.enabled = true;
  return s;
}

class AlarmRunCases : public AlarmRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(AlarmRunCases, ProduceExactlyTheirEvents) {
  const RunCase& c = GetParam();
  alarms::AlarmSettings settings = On();
  if (c.settings) c.settings(settings);
  Start(c.module, settings);
  c.script(*this);
  ASSERT_EQ(seen.size(), c.expected.size()) << ::testing::PrintToString(seen);
  for (size_t i = 0; i < seen.size(); ++i) {
    const Expected& e = c.expected[i];
    SCOPED_TRACE(::testing::PrintToString(seen[i]));
    EXPECT_EQ(seen[i].type, e.type);
    EXPECT_EQ(seen[i].kind, e.kind);
    EXPECT_EQ(seen[i].sensor, e.sensor);
    EXPECT_GE(seen[i].atS, e.fromS);
    EXPECT_LE(seen[i].atS, e.toS);
    // A value alarm is raised one hold after the readings went beyond, at
    // the latest one refresh later.
    const bool valueKind = e.kind == Kind::Deviation || e.kind == Kind::LimitHigh;
    if (e.type == EventType::Raise && valueKind && seen[i].reference) {
      const double start = SpanStart(seen[i], settings);
      ASSERT_GE(start, 0);
      const double holdS = static_cast<double>(settings.holdMs) / 1000;
      EXPECT_GE(seen[i].atS, start + holdS);
      EXPECT_LE(seen[i].atS, start + holdS + 2.1);
    }
  }
}

// The program's timing that the bounds below lean on: the start-up reads
// the module, sends the set point about 2 s later and refreshes every 2 s;
// a Set command sends 2 s after the press.
const RunCase kRuns[] = {
    // A step of the set point from 20 to 30 overshooting by a fifth and
    // settling: the band is entered on the way up, the overshoot leaves it
    // for less than the hold. No alarm.
    {"StepWithOvershootAndSettling",
     "overshoot=0.2,tau=20,noise=0",
     nullptr,
     [](AlarmRunTest& t) {
       t.RunUntil(120);
       t.Set(QStringLiteral("30.0"));
       t.RunUntil(600);
     },
     {}},
    // Noise of +-0.3 around the band's edge (20.0 + 1.0), with no hold and
    // no clear time, only the deadband of 0.5: raised at the first reading
    // past the edge, and never cleared by a reading just inside.
    {"NoiseAtTheBandsEdge",
     "level=21,noise=0.3",
     [](alarms::AlarmSettings& s) {
       s.holdMs = 0;
       s.clearMs = 0;
       s.deadbandC = 0.5;
     },
     [](AlarmRunTest& t) { t.RunUntil(900); },
     {{EventType::Raise, Kind::Deviation, 1, 0, 60}}},
    // A slow drift of 0.5 degrees a minute from 300 s for 240 s: out of the
    // band (the module's first 21.1) at about 426 s, raised a hold later;
    // after the drift the control brings it back, and the alarm clears a
    // clear time after it is back inside by the deadband (about 561 s).
    {"SlowDriftOutAndBack",
     "drift=0.5,driftat=300,driftfor=240,tau=20",
     nullptr,
     [](AlarmRunTest& t) { t.RunUntil(900); },
     {{EventType::Raise, Kind::Deviation, 1, 480, 494},
      {EventType::Clear, Kind::Deviation, 1, 580, 605}}},
    // A drift of 1 degree a minute past a high limit of 22.0 (set point
    // 20): the limit alarm a hold after the reading passes it (about
    // 423 s); cleared once back below the limit by the deadband (about
    // 622 s) for the clear time.
    {"DriftPastAHighLimit",
     "drift=1,driftat=300,driftfor=300,tau=20",
     [](alarms::AlarmSettings& s) {
       s.deviation = false;
       s.limitHighC = 22.0;
     },
     [](AlarmRunTest& t) { t.RunUntil(900); },
     {{EventType::Raise, Kind::LimitHigh, 1, 480, 492},
      {EventType::Clear, Kind::LimitHigh, 1, 640, 680}}},
    // A sensor stuck at its reading from 60 s: a new set point at 100 s is
    // never reached.
    {"AStuckReadingNeverReachesANewSetPoint",
     "stuck=60,tau=20",
     [](alarms::AlarmSettings& s) { s.reachMs = 120 * 1000; },
     [](AlarmRunTest& t) {
       t.RunUntil(100);
       t.Set(QStringLiteral("30.0"));
       t.RunUntil(400);
     },
     {{EventType::Raise, Kind::BandNotReached, 1, 222, 226}}},
    // The bridge pulled out 60 s after the open and put back 60 s later.
    // Lost: its 30 s after the last whole reading, at a refresh. Back at the
    // first whole reading; lost cleared 30 s of whole readings after that;
    // the notice ends when the operator presses Set.
    {"BridgePulledAndPluggedBack",
     "unplug=60,replug=60",
     nullptr,
     [](AlarmRunTest& t) {
       t.RunUntil(200);
       t.Set(QStringLiteral("20.0"));
       t.RunUntil(210);
     },
     {{EventType::Raise, Kind::Lost, kNoSensor, 88, 94},
      {EventType::Raise, Kind::Back, kNoSensor, 120, 130},
      {EventType::Clear, Kind::Lost, kNoSensor, 150, 162},
      {EventType::Clear, Kind::Back, kNoSensor, 200, 204}}},
    // A load far from the set point that never gets there: the start-up's
    // set point goes out at about 2 s, and its band is not entered in the
    // reach time.
    {"BandNeverReached",
     "temp=30,tau=1000000",
     [](alarms::AlarmSettings& s) { s.reachMs = 120 * 1000; },
     [](AlarmRunTest& t) { t.RunUntil(300); },
     {{EventType::Raise, Kind::BandNotReached, 1, 122, 126}}},
    // No settings: alarms off, whatever happens.
    {"OffWithoutSettings",
     "unplug=20,replug=60,temp=30,tau=1000000",
     [](alarms::AlarmSettings& s) { s = {}; },
     [](AlarmRunTest& t) { t.RunUntil(600); },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Runs, AlarmRunCases, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

// The window's title names what is active, the desktop is asked for the
// operator at each raise, and the title is the module's again once all
// have cleared.
TEST_F(AlarmRunTest, TheTitleNamesTheActiveAlarmsAndEachRaiseAsksForTheOperator) {
  Start("unplug=20,replug=40", On());
  RunUntil(10);
  const QString caption = form->Caption();
  EXPECT_FALSE(caption.contains(QStringLiteral("ALARM")));
  RunUntil(55);
  EXPECT_EQ(form->Caption(), QStringLiteral("ALARM: Module lost \u2014 Quorvin"));
  EXPECT_EQ(attentions, 1);
  RunUntil(64);
  EXPECT_EQ(form->Caption(),
            QStringLiteral("ALARM: Press Set: module back; Module lost \u2014 Quorvin"));
  EXPECT_EQ(attentions, 2);
  Set(QStringLiteral("20.0"));
  RunUntil(100);
  EXPECT_EQ(form->Caption(), caption);
  EXPECT_EQ(attentions, 2);
}

// The title keeps the alarm that asks for an action, "Press Set", in front
// of the others, where neither "more" nor a title cut short hides it.
TEST_F(AlarmRunTest, TheAlarmThatAsksForAnActionLeadsTheTitle) {
  using alarms::ActiveAlarm;
  const auto alarm = [](Kind kind, int sensor) {
    ActiveAlarm a;
    a.kind = kind;
    a.sensor = sensor;
    return a;
  };
  const ActiveAlarm dev1 = alarm(Kind::Deviation, 1), dev2 = alarm(Kind::Deviation, 2),
                    high1 = alarm(Kind::LimitHigh, 1), lost = alarm(Kind::Lost, kNoSensor),
                    back = alarm(Kind::Back, kNoSensor),
                    notSet = alarm(Kind::SetNotReached, kNoSensor);
  const struct {
    std::vector<ActiveAlarm> active;  // in the engine's order
    const char* title;
  } cases[] = {
      {{}, ""},
      {{lost}, "Module lost"},
      {{dev1, lost}, "Deviation on sensor 1; Module lost"},
      {{lost, back}, "Press Set: module back; Module lost"},
      {{dev1, lost, back}, "Press Set: module back; Deviation on sensor 1; 1 more"},
      {{dev1, dev2, high1, notSet, back}, "Press Set: module back; Deviation on sensor 1; 3 more"},
      {{dev1, dev2, high1, lost}, "Deviation on sensor 1; Deviation on sensor 2; 2 more"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::ActiveAlarmsText(c.active), QString::fromUtf8(c.title));
  }
}

// Every column of the active alarms shows its header and each of its cells
// whole, with the longest titles, times from the day before and many
// alarms (a vertical scroll bar) at once.
TEST_F(AlarmRunTest, EveryColumnOfTheDialogShowsItsWidestTextWhole) {
  alarms::AlarmSettings settings = On();
  settings.holdMs = 0;
  settings.limitHighC = 100;
  settings.reachMs = 60 * 1000;
  alarms::AlarmEngine engine(settings);
  constexpr int64_t kT0 = 1792879200000;  // the day before `now` below
  engine.OnSetPointSent(20, kT0);
  for (int sensor : {1, 2}) engine.OnReading(sensor, -1000.0, true, kT0);
  engine.Advance(kT0 + settings.reachMs);
  for (int sensor : {1, 2}) engine.OnReading(sensor, 1000.0, true, kT0 + settings.reachMs);
  engine.OnSetPointNotReached(kT0 + settings.reachMs);
  engine.OnModuleLost(kT0 + settings.reachMs);
  engine.OnModuleBack(kT0 + settings.reachMs + 1000);
  ASSERT_GE(engine.Active().size(), 6u);
  const int64_t now = kT0 + 26 * 3600 * 1000;
  app::AlarmsDialog dialog(
      nullptr, engine, [now] { return now; }, [](const alarms::AlarmSettings&) {});
  dialog.show();
  QApplication::processEvents();

  QTreeWidget* list = dialog.activeList;
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the list should scroll";
  QHeaderView* header = list->header();
  bool dated = false;
  for (int column = 0; column < list->columnCount(); ++column) {
    SCOPED_TRACE(list->headerItem()->text(column).toStdString());
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
    EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
              list->viewport()->width());
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      const QModelIndex index = list->model()->index(row, column);
      QStyleOptionViewItem option;
      option.initFrom(list);
      EXPECT_GE(list->visualRect(index).width(),
                list->itemDelegate()->sizeHint(option, index).width())
          << list->topLevelItem(row)->text(column).toStdString();
      dated = dated || list->topLevelItem(row)->text(column).contains(u'-');
    }
  }
  EXPECT_TRUE(dated);  // a time from another day carries its date
}

QAction* MenuEntry(QWidget* window, const QString& text) {
  for (QAction* action : window->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// The dialog from the context menu: the active alarms, acknowledged (they
// stay active), "Press Set" dismissed, settings refused with the reason or
// handed on to be kept.
TEST_F(AlarmRunTest, TheDialogAcknowledgesDismissesAndAppliesSettings) {
  Start("unplug=20,replug=40", On());
  RunUntil(64);
  QAction* entry = MenuEntry(form.get(), QStringLiteral("Alarms..."));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  entry->trigger();
  app::AlarmsDialog* dialog = windowAlarms->Dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->activeList->topLevelItemCount(), 2);
  EXPECT_EQ(dialog->activeList->topLevelItem(0)->text(0), QStringLiteral("Module lost"));
  EXPECT_EQ(dialog->activeList->topLevelItem(1)->text(3), QStringLiteral("no"));

  // Nothing selected: every alarm is acknowledged, and stays.
  dialog->acknowledgeButton->click();
  ASSERT_EQ(engine->Active().size(), 2u);
  for (const auto& alarm : engine->Active()) EXPECT_TRUE(alarm.acknowledged);
  EXPECT_EQ(dialog->activeList->topLevelItem(1)->text(3), QStringLiteral("yes"));
  EXPECT_FALSE(dialog->acknowledgeButton->isEnabled());
  EXPECT_TRUE(dialog->dismissButton->isEnabled());
  dialog->dismissButton->click();
  ASSERT_EQ(engine->Active().size(), 1u);
  EXPECT_EQ(engine->Active()[0].kind, Kind::Lost);
  EXPECT_FALSE(dialog->dismissButton->isEnabled());
  // It follows the engine: the lost alarm clears while the dialog is open.
  RunUntil(100);
  EXPECT_EQ(dialog->activeList->topLevelItemCount(), 0);

  alarms::AlarmSettings edited = On();
  edited.bandC = 0.5;
  edited.deadbandC = 0.5;
  dialog->Show(edited);
  dialog->applyButton->click();
  EXPECT_TRUE(applied.empty());
  EXPECT_FALSE(dialog->problemLabel->text().isEmpty());
  EXPECT_EQ(dialog->appliedLabel->text(), QString());
  edited.deadbandC = 0.2;
  edited.limitHighC = 42.5;
  edited.command = QStringLiteral("logger quorvin");
  dialog->Show(edited);
  dialog->applyButton->click();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], edited);
  EXPECT_TRUE(dialog->problemLabel->text().isEmpty());
  // Apply says it worked, until a setting is changed again.
  EXPECT_EQ(dialog->appliedLabel->text(), QStringLiteral("Applied."));
  edited.bandC = 2;
  dialog->Show(edited);
  EXPECT_EQ(dialog->appliedLabel->text(), QString());
  dialog->applyButton->click();
  EXPECT_EQ(dialog->appliedLabel->text(), QStringLiteral("Applied."));
  edited.deadbandC = 3;  // refused: the sign goes
  dialog->Show(edited);
  dialog->applyButton->click();
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_EQ(dialog->appliedLabel->text(), QString());

  // The menu entry again brings the same dialog forward.
  entry->trigger();
  EXPECT_EQ(windowAlarms->Dialog(), dialog);
}

}  // namespace
