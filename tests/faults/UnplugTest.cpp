// The bridge pulled out at each moment of the program's use of the link:
// every driver call fails from then on. The program keeps refreshing with
// failing calls, shows the last temperature that came over the link, shows
// no box, sends only the protocol's frames and still closes with the stop
// frames. A bridge put back is not opened again: the program keeps the
// handle it had.
#include "tests/faults/FaultFixture.h"

namespace {

using UnplugTest = FaultTest;

TEST_F(UnplugTest, AtEachMomentTheLastReadingStaysAndTheRefreshGoesOn) {
  struct Case {
    const char* moment;
    const char* setting;
    uint32_t setAtMs;  // a Set command ("30") clicked then; 0: none
    const char* frame;
    int nth;
    uint32_t delayMs;
  } cases[] = {
      {"in a refresh's wait", "", 0, "*X01\r", 3, 100},
      {"between two refreshes", "", 0, "*X01\r", 3, 1000},
      {"in the Set command's pause", "", 5000, "", 0, 6000},
      {"in the wait for the set point's reply", "", 5000, "*P01", 1, 50},
      {"in the wait for the second register's reply", "", 5000, "*P02", 1, 50},
      {"in the Set command's reading", "", 5000, "*X01\r", 3, 100},
      {"two sensors, in sensor 1's wait", "dual", 0, "*X01\r", 3, 100},
      {"two sensors, in sensor 2's wait", "dual", 0, "#X01\r", 3, 100},
      {"two sensors, in the set point's second channel", "dual", 5000, "#P01", 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    Start(c.setting);
    if (c.setAtMs != 0) clock->At(c.setAtMs, [&] { ClickSet(QStringLiteral("30")); });
    QString shownThen;
    After(c.frame, c.nth, c.delayMs, [&] {
      Unplug();
      shownThen = form->Label1->text();
    });
    RunFor(20000);
    ASSERT_GT(unpluggedAt, 0u) << "the bridge was never pulled out";
    ExpectSteadyRefreshFor(40000);

    EXPECT_TRUE(boxes.empty());
    ExpectEveryCallFailedFrom(unpluggedAt);
    // A silent link leaves the last reply's bytes in the receive buffer,
    // and every reading is cut from them again: with one sensor, the
    // temperature shown when the bridge went stays.
    EXPECT_EQ(form->Label1->text(), LastReadingShown());
    if (std::string(c.setting).empty()) {
      EXPECT_EQ(form->Label1->text(), shownThen);
    } else {
      // With two sensors both show whichever reply came last.
      EXPECT_EQ(form->Label6->text(), LastReadingShown());
    }
    if (c.setAtMs != 0) {
      EXPECT_EQ(form->Edit1->text(), QStringLiteral("30.0"));
    }
    EXPECT_TRUE(form->Button1->isEnabled());
    CloseAndExpectEnd(700);
    EXPECT_TRUE(boxes.empty());
    form.reset();
  }
}

TEST_F(UnplugTest, InTheStopSequenceTheStopFramesAreStillAttemptedAndTheProgramEnds) {
  struct Case {
    const char* moment;
    uint32_t closeAtMs;  // from the start-up's end; ticks come at 2000, 4000, ...
    uint32_t unplugAtMs;
    std::vector<std::string> writtenAfter;
  } cases[] = {
      {"between the two stop frames", 5000, 5050, {"#Z02\r"}},
      {"after the stop frames, in the last wait", 5000, 5150, {}},
      {"in the refresh that a close waits for", 4050, 4100, {"*Z02\r", "#Z02\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    Start();
    clock->At(c.unplugAtMs, [&] { Unplug(); });
    CloseAndExpectEnd(c.closeAtMs);
    EXPECT_TRUE(boxes.empty());
    ExpectEveryCallFailedFrom(unpluggedAt);
    // What was sent once the bridge was gone: the stop frames, and before
    // them the rest of the refresh that was running.
    std::vector<std::string> written;
    for (size_t i = unpluggedAt; i < Driver().calls.size(); ++i)
      if (Driver().calls[i].name == "FT_Write") written.push_back(Driver().calls[i].bytes);
    EXPECT_EQ(written, c.writtenAfter);
    form.reset();
  }
}

TEST_F(UnplugTest, ABridgePutBackIsNotOpenedAgainAndTheLastReadingStays) {
  struct Case {
    const char* how;
    const char* setting;
    bool byHand;
  } cases[] = {
      {"pulled out and put back 5 s later", "", true},
      {"the module's own unplug=10 and replug=5", "unplug=10,replug=5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Start(c.setting);
    if (c.byHand) {
      After("*X01\r", 3, 100, [&] { Unplug(); });
      clock->At(11000, [&] { Module().Replug(); });
    }
    RunFor(20000);
    const QString shown = form->Label1->text();
    ExpectSteadyRefreshFor(40000);

    if (!c.byHand) {
      // The module went 10 s after the open (and was back 5 s later).
      const auto& calls = Driver().calls;
      uint64_t openedUs = 0;
      for (const DriverCall& call : calls)
        if (call.name == "FT_OpenEx") openedUs = call.atUs;
      unpluggedAt = startCalls;
      while (unpluggedAt < calls.size() && calls[unpluggedAt].status == FT_OK) ++unpluggedAt;
      ASSERT_LT(unpluggedAt, calls.size());
      EXPECT_GE(calls[unpluggedAt].atUs - openedUs, 10'000'000u);
      EXPECT_LE(calls[unpluggedAt].atUs - openedUs, 10'300'000u);
    }
    ExpectEveryCallFailedFrom(unpluggedAt);
    EXPECT_FALSE(Module().IsOpen());
    EXPECT_EQ(form->Label1->text(), shown);
    EXPECT_EQ(form->Label1->text(), LastReadingShown());
    EXPECT_TRUE(boxes.empty());
    CloseAndExpectEnd(300);
    form.reset();
  }
}

TEST_F(UnplugTest, WithTheBridgeGoneTheWindowStillAnswersTheOperator) {
  Start("low=50,high=1500");
  After("*X01\r", 1, 100, [&] { Unplug(); });
  RunFor(3000);

  // About opens at once between refreshes, and soon inside one.
  double aboutAt = 0;
  clock->At(500, [&] {
    aboutAt = clock->NowMs();
    form->Label4Click();
  });
  clock->At(1100, [&] {  // 100 ms into the next refresh's wait
    aboutAt = clock->NowMs();
    form->Label4Click();
  });
  RunFor(600);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].atMs, aboutAt);
  RunFor(1000);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LE(boxes[1].atMs - aboutAt, 150.0);
  EXPECT_EQ(boxes[1].kind, platform::BoxKind::Information);

  // A Set command clamps, writes back and tries its frames, then the
  // refresh comes back on.
  const size_t from = Driver().calls.size();
  ClickSet(QStringLiteral("200"));
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("150.0"));
  std::vector<std::string> written;
  for (size_t i = from; i < Driver().calls.size(); ++i)
    if (Driver().calls[i].name == "FT_Write") written.push_back(Driver().calls[i].bytes);
  EXPECT_EQ(written, (std::vector<std::string>{"*P012005DC\r", "*P0220060E\r", "*X01\r"}));
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Timer2->Enabled());
  RunFor(1000);
  ExpectSteadyRefreshFor(20000);
  EXPECT_EQ(boxes.size(), 2u);
  CloseAndExpectEnd(100);
}

}  // namespace
