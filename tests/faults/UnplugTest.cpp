// The bridge pulled out at each moment of the program's use of the link:
// every driver call fails from then on. The program keeps refreshing with
// failing calls and shows "+++.+" (no reading) instead of the last
// temperature, tells the operator when a Set command's frames could not go
// out, sends only the protocol's frames and still closes with the stop
// frames. A bridge put back is opened again by the driver library on the
// handle the program has, and the readings come back by themselves.
#include "tests/faults/FaultFixture.h"

namespace {

using UnplugTest = FaultTest;

const QString kNoReading = QStringLiteral("+++.+");
const QString kSetPointLost = QStringLiteral(
    "The set point did not reach the temperature controller. Check the USB connection and press "
    "Set again.");

TEST_F(UnplugTest, AtEachMomentNoReadingShowsAndTheRefreshGoesOn) {
  struct Case {
    const char* moment;
    const char* setting;
    uint32_t setAtMs;  // a Set command ("30") clicked then; 0: none
    const char* frame;
    int nth;
    uint32_t delayMs;
    bool setPointLost;  // a set-point frame was written after the bridge went
  } cases[] = {
      {"in a refresh's wait", "", 0, "*X01\r", 3, 100, false},
      {"between two refreshes", "", 0, "*X01\r", 3, 1000, false},
      {"in the Set command's pause", "", 5000, "", 0, 6000, true},
      {"in the wait for the set point's reply", "", 5000, "*P01", 1, 50, true},
      {"in the wait for the second register's reply", "", 5000, "*P02", 1, 50, false},
      {"in the Set command's reading", "", 5000, "*X01\r", 3, 100, false},
      {"two sensors, in sensor 1's wait", "dual", 0, "*X01\r", 3, 100, false},
      {"two sensors, in sensor 2's wait", "dual", 0, "#X01\r", 3, 100, false},
      {"two sensors, in the set point's second channel", "dual", 5000, "#P01", 1, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    Start(c.setting);
    if (c.setAtMs != 0) clock->At(c.setAtMs, [&] { ClickSet(QStringLiteral("30")); });
    After(c.frame, c.nth, c.delayMs, [&] { Unplug(); });
    RunFor(20000);
    ASSERT_GT(unpluggedAt, 0u) << "the bridge was never pulled out";
    ExpectSteadyRefreshFor(40000);

    ExpectEveryCallFailedFrom(unpluggedAt);
    EXPECT_EQ(form->sensor1Reading->text(), kNoReading);
    if (!std::string(c.setting).empty()) {
      EXPECT_EQ(form->sensor2Reading->text(), kNoReading);
    }
    if (c.setPointLost) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].kind, platform::BoxKind::Error);
      EXPECT_EQ(boxes[0].caption, QStringLiteral("Quorvin"));
      EXPECT_EQ(boxes[0].text, kSetPointLost);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    if (c.setAtMs != 0) {
      EXPECT_EQ(form->setPointBox->text(), QStringLiteral("30.0"));
    }
    EXPECT_TRUE(form->setButton->isEnabled());
    const size_t boxesBefore = boxes.size();
    CloseAndExpectEnd(700);
    EXPECT_EQ(boxes.size(), boxesBefore);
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

// The program itself never opens the module again: the driver library does,
// within the program's own calls on the handle it kept.
TEST_F(UnplugTest, ABridgePutBackIsOpenedAgainAndTheReadingsComeBack) {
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
    uint64_t backAtUs = 0;
    if (c.byHand) {
      After("*X01\r", 3, 100, [&] { Unplug(); });
      clock->At(11000, [&] {
        Module().Replug();
        backAtUs = Driver().calls.back().atUs;
      });
    }
    RunFor(20000);
    const auto& calls = Driver().calls;
    if (!c.byHand) {
      // The module went 10 s after the open and was back 5 s later.
      uint64_t openedUs = 0;
      for (const DriverCall& call : calls)
        if (call.name == "FT_OpenEx") openedUs = call.atUs;
      unpluggedAt = startCalls;
      while (unpluggedAt < calls.size() && calls[unpluggedAt].status == FT_OK) ++unpluggedAt;
      ASSERT_LT(unpluggedAt, calls.size());
      EXPECT_GE(calls[unpluggedAt].atUs - openedUs, 10'000'000u);
      EXPECT_LE(calls[unpluggedAt].atUs - openedUs, 10'300'000u);
      backAtUs = openedUs + 15'000'000u;
    }
    // Every call fails until the first one after the bridge is back that
    // finds it; from then on they work.
    size_t resumedAt = unpluggedAt;
    while (resumedAt < calls.size() && calls[resumedAt].status != FT_OK) ++resumedAt;
    ASSERT_LT(resumedAt, calls.size()) << "the readings never came back";
    EXPECT_GE(calls[resumedAt].atUs, backAtUs);
    for (size_t i = unpluggedAt; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].name, "FT_OpenEx");
      EXPECT_NE(calls[i].name, "FT_ListDevices");
      if (i >= resumedAt) {
        EXPECT_EQ(calls[i].status, FT_OK) << calls[i].name << " #" << i;
      }
    }
    // Within two refreshes of the bridge coming back, a reading is shown.
    double firstReadingMs = 0;
    for (size_t i = resumedAt; i < calls.size() && firstReadingMs == 0; ++i)
      if (calls[i].name == "FT_Read" && calls[i].bytes.size() == 9 && calls[i].bytes[0] == 'X')
        firstReadingMs = static_cast<double>(calls[i].atUs - backAtUs) / 1000.0;
    EXPECT_GT(firstReadingMs, 0.0);
    EXPECT_LE(firstReadingMs, 2 * 2000.0 + 200.0);

    ExpectSteadyRefreshFor(40000);
    EXPECT_TRUE(Module().IsOpen());
    EXPECT_EQ(form->sensor1Reading->text(), ExpectedShown(1));
    EXPECT_NE(form->sensor1Reading->text(), kNoReading);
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
    form->OnAboutClicked();
  });
  clock->At(1100, [&] {  // 100 ms into the next refresh's wait
    aboutAt = clock->NowMs();
    form->OnAboutClicked();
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
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("150.0"));
  std::vector<std::string> written;
  for (size_t i = from; i < Driver().calls.size(); ++i)
    if (Driver().calls[i].name == "FT_Write") written.push_back(Driver().calls[i].bytes);
  EXPECT_EQ(written, (std::vector<std::string>{"*P012005DC\r", "*P0220060E\r", "*X01\r"}));
  // The frames could not go out, and the operator is told so once the
  // command has ended.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].kind, platform::BoxKind::Error);
  EXPECT_EQ(boxes[2].text, kSetPointLost);
  EXPECT_TRUE(form->setButton->isEnabled());
  EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
  RunFor(1000);
  ExpectSteadyRefreshFor(20000);
  EXPECT_EQ(boxes.size(), 3u);
  EXPECT_EQ(form->sensor1Reading->text(), kNoReading);
  CloseAndExpectEnd(100);
}

}  // namespace
