// A controller that misbehaves while the bridge stays: noise bytes on the
// line, replies cut short, replies every other time only, no replies at
// all. The display shows only readings whose replies came whole in their
// own read, a reply that is not whole holds the last one once, no box
// appears, the refresh goes on at its period, and the window closes with
// the stop frames.
#include <QRegularExpression>

#include "tests/faults/FaultFixture.h"

namespace {

using BadRepliesTest = FaultTest;

// Bytes no reply contains, and none of them a digit, a sign or a blank.
const std::string kNoise("\xFF\xFE\x13", 3);

TEST_F(BadRepliesTest, NoiseBytesCostAtMostTheReadingTheyFallInto) {
  enum class Shows { Previous, Fresh };
  struct Case {
    const char* moment;
    uint32_t setAtMs;  // a Set command ("30") clicked then; 0: none
    const char* frame;
    int nth;
    uint32_t delayMs;
    int checkAt;  // the reading is checked as this "*X01" goes out
    Shows shows;
  } cases[] = {
      // The noise comes first: the reply read does not begin with "X", so
      // the last whole reading is held.
      {"before the reply", 0, "*X01\r", 3, 5, 4, Shows::Previous},
      // The noise among the reply's bytes: the field is not a number, and
      // the last whole reading is held.
      {"inside the reply", 0, "*X01\r", 3, 24, 4, Shows::Previous},
      // Unasked bytes between two refreshes are purged before the next.
      {"between two refreshes", 0, "*X01\r", 3, 1000, 5, Shows::Fresh},
      // Set-point replies are not looked at, and the reading that follows
      // the Set command purges first.
      {"in the set point's reply", 5000, "*P01", 1, 5, 4, Shows::Fresh},
      {"in the second register's reply", 5000, "*P02", 1, 5, 4, Shows::Fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    Start();
    if (c.setAtMs != 0) clock->At(c.setAtMs, [&] { ClickSet(QStringLiteral("30")); });
    After(c.frame, c.nth, c.delayMs, [&] { Module().Inject(kNoise, clock->NowUs()); });
    QString shown;
    int reading = 0;  // of the refresh before the check
    After("*X01\r", c.checkAt, 0, [&] {
      shown = form->sensor1Reading->text();
      reading = readings[1] - 1;
    });
    RunFor(20000);
    ASSERT_GT(reading, 0);
    switch (c.shows) {
      case Shows::Previous:
        EXPECT_EQ(shown, Shown(Reading(1, reading - 1)));
        break;
      case Shows::Fresh:
        EXPECT_EQ(shown, Shown(Reading(1, reading)));
        break;
    }
    if (c.setAtMs != 0) {
      EXPECT_EQ(Module().SetPoint(), 30.0);
      EXPECT_EQ(form->setPointBox->text(), QStringLiteral("30.0"));
    }
    ExpectSteadyRefreshFor(10000);
    EXPECT_EQ(form->sensor1Reading->text(), Shown(Reading(1, readings[1])));
    EXPECT_TRUE(boxes.empty());
    CloseAndExpectEnd(500);
  }
}

// A reading that got nothing shows "+++.+"; one that got a reply that is not
// whole holds the last whole reading once, then shows "+++.+".
TEST_F(BadRepliesTest, ALostOrUnreliableControllerNeverShowsAStaleReadingAsLive) {
  struct Case {
    const char* how;
    std::function<Misbehaviour()> make;
  } cases[] = {
      {"no reply at all",
       [] { return [](const std::string&, const sim::Reply&) { return sim::Reply{}; }; }},
      {"a reply every other time",
       [] {
         return [n = 0](const std::string&, const sim::Reply&) mutable {
           return ++n % 2 == 1 ? std::optional<sim::Reply>(sim::Reply{}) : std::nullopt;
         };
       }},
      // A temperature reply keeps "X01 " and the rest of the earlier reply
      // stays behind it in the buffer; a set-point reply loses its end.
      {"replies cut to their first 4 bytes, set-point replies to 2",
       [] {
         return [](const std::string& frame, const sim::Reply& good) {
           return sim::Reply{good.bytes.substr(0, frame[1] == 'P' ? 2 : 4)};
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Start("low=50,high=1500");
    RunFor(5000);
    misbehave = c.make();
    // Within a refresh, the tick and the reading 200 ms after it.
    const auto expectOnlyWholeShown = [&](int refreshes) {
      for (int i = 0; i < refreshes; ++i) {
        RunFor(2000);
        ASSERT_EQ(form->sensor1Reading->text(), ExpectedShown(1)) << "refresh " << i;
      }
    };
    expectOnlyWholeShown(10);

    // The Set command gives up on replies that do not come: its pause, two
    // set-point replies polled five times 100 ms and read with the 200 ms
    // time-out, a reading's wait and its read time-out at most.
    const double clicked = clock->NowMs();
    ClickSet(QStringLiteral("200"));
    EXPECT_LE(clock->NowMs() - clicked, 2000 + 2 * 700 + 400.0);
    EXPECT_EQ(form->setPointBox->text(), QStringLiteral("150.0"));
    EXPECT_TRUE(form->setButton->isEnabled());
    EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
    EXPECT_EQ(form->sensor1Reading->text(), ExpectedShown(1));
    RunFor(100);
    ExpectSteadyRefreshFor(10000);
    expectOnlyWholeShown(5);
    EXPECT_TRUE(boxes.empty());
    CloseAndExpectEnd(900);
  }
}

// Cut after the units digit while the buffer still holds the reply before:
// the tenths of that reply never join the new digits.
TEST_F(BadRepliesTest, AReadingCutShortHoldsTheLastWholeOneOnceThenShowsNoReading) {
  Start();
  RunFor(5000);
  misbehave = [](const std::string& frame, const sim::Reply& good) -> std::optional<sim::Reply> {
    if (frame != "*X01\r") return std::nullopt;
    return sim::Reply{good.bytes.substr(0, 6)};
  };
  RunFor(2000);
  const int n = readings[1];
  EXPECT_EQ(form->sensor1Reading->text(), Shown(Reading(1, n - 1)));
  RunFor(2000);
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("+++.+"));
  misbehave = nullptr;
  RunFor(2000);
  EXPECT_EQ(form->sensor1Reading->text(), Shown(Reading(1, readings[1])));
  EXPECT_TRUE(boxes.empty());
  CloseAndExpectEnd(100);
}

TEST_F(BadRepliesTest, TheStopFramesGoOutWhateverTheControllerDoes) {
  struct Case {
    const char* how;
    std::function<void()> misbehaveNow;
  } cases[] = {
      {"noise between the frames", [this] { Module().Inject(kNoise, clock->NowUs() + 50'000); }},
      {"no reply at all",
       [this] { misbehave = [](const std::string&, const sim::Reply&) { return sim::Reply{}; }; }},
      {"replies cut short",
       [this] {
         misbehave = [](const std::string&, const sim::Reply& good) {
           return sim::Reply{good.bytes.substr(0, 2)};
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Start("dual");
    // The close comes inside a refresh: the refresh ends first, then the
    // stop frames, and nothing after them.
    clock->At(4050, [&] { c.misbehaveNow(); });
    CloseAndExpectEnd(4100);
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(BadRepliesTest, TheModulesOwnMisbehavioursForAMinute) {
  // The module's settings cut every reply or skip every other one from its
  // very first frame, so the start-up already meets them. Cut replies are
  // never whole: the first reading has none, and the module is reported as
  // not responding. Every other reply: a limit query never gets its 9
  // bytes, the start-up breaks off with its error. Either way the refresh
  // never starts. Noise now and then is met by the refresh only.
  const QString limitError =
      QStringLiteral("The temperature controller did not answer the limit query.");
  struct Case {
    const char* setting;
    bool refreshing;
    std::vector<QString> errors;
  } cases[] = {
      {"garbage", true, {}},
      {"garbage,dual", true, {}},
      {"partial", false, {QStringLiteral("USB OK; Temp controller not responding")}},
      {"flaky", false, {limitError}},
  };
  const QRegularExpression reading(QStringLiteral("^-?[0-9]+\\.[0-9]\u00B0C$"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    form.reset();
    boxes.clear();
    UseModule(c.setting);
    ReportLinkFaults();
    checker = LinkChecker();
    Driver().observer = [this](const DriverCall& call) { checker(call); };
    StartProgram();
    EXPECT_EQ(form->Panel().RefreshTimer().Enabled(), c.refreshing);
    if (c.refreshing) {
      for (int i = 0; i < 30; ++i) {
        ExpectSteadyRefreshFor(2000);
        EXPECT_TRUE(reading.match(form->sensor1Reading->text()).hasMatch())
            << form->sensor1Reading->text().toStdString();
      }
    } else {
      RunFor(60000);
    }
    std::vector<QString> errors;
    for (const Box& box : boxes) errors.push_back(box.text);
    EXPECT_EQ(errors, c.errors);
    CloseAndExpectEnd(300);
  }
}

}  // namespace
