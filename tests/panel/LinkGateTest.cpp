// One exchange at a time: the gate's policy, and the whole program under a
// storm of ticks, clicks, Enter and a close at random moments.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <random>

#include "controller/Controller.h"
#include "panel/LinkGate.h"
#include "platform/Errors.h"
#include "tests/support/Harness.h"
#include "tests/support/LinkChecker.h"

namespace {

class LinkGateTest : public QuorvinTest {
 protected:
  std::vector<std::string> log;
  std::unique_ptr<panel::LinkGate> gate;
  void SetUp() override {
    QuorvinTest::SetUp();
    NewWindow();
    gate = std::make_unique<panel::LinkGate>(
        form->Panel().Controller(), *context,
        panel::LinkGate::Sequences{[this] { log.push_back("set"); },
                                   [this] { log.push_back("stop"); },
                                   [this] { log.push_back("closed"); }, nullptr});
  }
  void TearDown() override {
    gate.reset();
    QuorvinTest::TearDown();
  }
};

TEST_F(LinkGateTest, TicksDuringASequenceAreSkipped) {
  gate->RunStartUp([&] {
    gate->Tick([&] { log.push_back("refresh"); });
    log.push_back("start-up");
  });
  gate->Tick([&] {
    gate->Tick([&] { log.push_back("nested refresh"); });
    log.push_back("refresh");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"start-up", "refresh"}));
}

TEST_F(LinkGateTest, SetRequestsDuringASequenceMakeOneSetCommandAfterIt) {
  gate->RunStartUp([&] {
    gate->RequestSet();
    gate->RequestSet();
    log.push_back("start-up");
  });
  gate->Tick([&] {
    gate->RequestSet();
    log.push_back("refresh");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"start-up", "set", "refresh", "set"}));
}

TEST_F(LinkGateTest, ACloseDuringASequenceGivesItUpAtTheNextBoundaryThenStops) {
  gate->RunStartUp([&] {
    log.push_back("step 1");
    EXPECT_FALSE(gate->RequestClose());
    gate->RequestSet();  // ignored: closing
    log.push_back("rest of the exchange");
    gate->Boundary();
    log.push_back("step 2");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"step 1", "rest of the exchange", "stop", "closed"}));
  gate->Tick([&] { log.push_back("refresh"); });
  gate->RequestSet();
  EXPECT_FALSE(gate->RequestClose());
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(LinkGateTest, AnErrorIsShownOnceTheLinkIsFreeAndACloseStillStops) {
  gate->RunStartUp([&] { throw platform::Exception(QStringLiteral("bad")); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("bad."));
  EXPECT_EQ(gate->Running(), panel::LinkGate::Sequence::None);

  gate->Tick([&] {
    gate->RequestClose();
    throw platform::Exception(QStringLiteral("worse"));
  });
  EXPECT_EQ(boxes.size(), 1u);  // closing: no box to hold the exit up
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "closed"}));
}

TEST_F(LinkGateTest, IdleActionsWaitForTheLinkToBeFree) {
  gate->Tick([&] {
    gate->WhenIdle([&] { log.push_back("about"); });
    log.push_back("refresh");
  });
  gate->WhenIdle([&] { log.push_back("about now"); });
  EXPECT_EQ(log, (std::vector<std::string>{"refresh", "about", "about now"}));
}

class ClosingTest : public QuorvinTest {
 protected:
  // Asks to close at `atMs` from now; returns the frames written from then
  // on, once the program has ended.
  std::vector<std::string> CloseAt(uint32_t atMs, const std::function<void()>& start) {
    double closedAt = -1;
    clock->At(atMs, [&] {
      closedAt = clock->NowMs();
      TakeWrites();
      form->close();
    });
    start();
    RunFor(20000);
    EXPECT_TRUE(Ended());
    EXPECT_GE(closedAt, 0.0);
    took = clock->NowMs() - closedAt;
    return TakeWrites();
  }
  double took = 0;
};

TEST_F(ClosingTest, ACloseDuringTheStartUpEndsItAtTheNextExchangeThenStops) {
  // Moments of the start-up: in the probe's wait, the first reading, the
  // pause before the limits, each limit query, the set point.
  struct Case {
    uint32_t at;
    std::vector<std::string> after;
  } cases[] = {
      {100, {"*Z02\r", "#Z02\r"}},  {400, {"*Z02\r", "#Z02\r"}},
      {700, {"*Z02\r", "#Z02\r"}},  {1000, {"*Z02\r", "#Z02\r"}},
      {1400, {"*Z02\r", "#Z02\r"}}, {1500, {"*P022000C8\r", "*Z02\r", "#Z02\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    UseModule("");
    EXPECT_EQ(CloseAt(c.at, [&] { StartProgram(); }), c.after);
    EXPECT_LE(took, 1500.0);
    EXPECT_FALSE(form->Panel().RefreshTimer().Enabled());
    form.reset();
  }
}

TEST_F(ClosingTest, ACloseInAnUnansweredLimitPollEndsWithinItsThreeSeconds) {
  UseModule("nolimit");
  EXPECT_EQ(CloseAt(900, [&] { StartProgram(); }), (std::vector<std::string>{"*Z02\r", "#Z02\r"}));
  EXPECT_LE(took, 3300.0);
  for (const Box& box : boxes) EXPECT_NE(box.kind, platform::BoxKind::Error);
}

TEST_F(ClosingTest, ACloseInTheSetCommandsPauseGivesItUpBeforeItSendsAnything) {
  UseModule("");
  StartProgram();
  form->setPointBox->setText(QStringLiteral("35"));
  EXPECT_EQ(CloseAt(1000, [&] { form->setButton->click(); }),
            (std::vector<std::string>{"*Z02\r", "#Z02\r"}));
  EXPECT_LE(took, 1300.0);
}

TEST_F(ClosingTest, ACloseDuringARefreshWaitsForItsReadingThenStops) {
  UseModule("dual");
  StartProgram();
  EXPECT_EQ(CloseAt(2100, [] {}), (std::vector<std::string>{"#X01\r", "*Z02\r", "#Z02\r"}));
}

TEST_F(ClosingTest, TicksDuringTheStopFramesDoNothing) {
  UseModule("");
  StartProgram();
  // The stop's two 100 ms waits straddle the refresh due at 2000 ms.
  EXPECT_EQ(CloseAt(1950, [] {}), (std::vector<std::string>{"*Z02\r", "#Z02\r"}));
}

TEST_F(ClosingTest, ACloseEndsABoxThatIsOpen) {
  UseModule("absent");
  realBoxes = true;  // a real box, with a loop of its own
  QTimer::singleShot(50, [this] { form->close(); });
  StartProgram();
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(Driver().Writes().empty());
}

TEST_F(QuorvinTest, EventStormNeverInterleavesAndAlwaysEnds) {
  const char* modules[] = {"", "dual", "heatcool,dual", "nolimit", "silent", "flaky,dual"};
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    boxes.clear();
    UseModule(modules[seed % std::size(modules)]);
    LinkChecker checker;
    Driver().observer = [&](const DriverCall& call) { checker(call); };

    double closeAt = 0;
    const uint32_t closeDelay = std::uniform_int_distribution<uint32_t>(0, 15000)(random);
    for (int i = 0; i < 25; ++i) {
      const uint32_t at = std::uniform_int_distribution<uint32_t>(0, 16000)(random);
      const int what = std::uniform_int_distribution<int>(0, 3)(random);
      clock->At(at, [this, what] {
        if (!form) return;
        if (what == 0) form->setButton->click();
        if (what == 1 || what == 2) {
          QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
          QApplication::sendEvent(what == 1 ? static_cast<QWidget*>(form->setPointBox)
                                            : static_cast<QWidget*>(form->setButton),
                                  &enter);
        }
        if (what == 3) form->setPointBox->setText(QStringLiteral("31.5"));
      });
    }
    clock->At(closeDelay, [&] {
      closeAt = clock->NowMs();
      form->close();
    });
    StartProgram();
    RunFor(40000);

    EXPECT_TRUE(Ended());
    for (const std::string& fault : checker.faults) ADD_FAILURE() << fault;
    // No error but a limit query that was never answered.
    for (const Box& box : boxes) {
      if (box.kind == platform::BoxKind::Error) {
        EXPECT_EQ(box.text, "The temperature controller did not answer the limit query.");
      }
    }
    const auto writes = Driver().Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], "*Z02\r");
    EXPECT_EQ(writes.back(), "#Z02\r");
    // From the close to the end: the rest of one exchange and the stop
    // frames, a few seconds at most (a limit poll gives up after 3 s).
    EXPECT_LE(clock->NowMs() - closeAt, 3600.0);
    EXPECT_FALSE(Controller().ExchangeRunning());
    form.reset();
  }
}

// A gate going away takes only its own boundary hook: the gate that
// replaced it still has a close honoured at the end of the next exchange.
TEST_F(LinkGateTest, AGateGoingAwayLeavesTheHookOfTheGateThatReplacedIt) {
  UseModule("");
  form->Panel().Controller().Connect();
  auto first = std::make_unique<panel::LinkGate>(form->Panel().Controller(), *context,
                                                 panel::LinkGate::Sequences{});
  panel::LinkGate second(
      form->Panel().Controller(), *context,
      {nullptr, [this] { log.push_back("stop"); }, [this] { log.push_back("closed"); }, nullptr});
  first.reset();
  second.RunStartUp([&] {
    EXPECT_FALSE(second.RequestClose());
    ReadSensors();
    log.push_back("after the exchange");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "closed"}));
}

// Windows own everything they use: two of them go in either order, and
// each shows only its own module's readings.
TEST_F(QuorvinTest, TwoWindowsGoInEitherOrder) {
  for (bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst ? "newer first" : "older first");
    UseModule("");
    auto older = std::make_unique<app::MainWindow>(*context);
    auto newer = std::make_unique<app::MainWindow>(*context);
    older->Panel().Controller().Connect();
    older->Panel().Controller().ReadSensors(controller::ReadingPurpose::Refresh);
    EXPECT_TRUE(older->sensor1Reading->text().endsWith(QStringLiteral("\u00B0C")));
    EXPECT_EQ(newer->sensor1Reading->text(), QStringLiteral("+++.+ "));
    if (newerFirst) newer.reset();
    older.reset();
    newer.reset();
  }
}

}  // namespace
