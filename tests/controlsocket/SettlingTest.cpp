// The settling rule on readings and a tick the test gives: when a wait is
// settled, what breaks the count, and what a timeout says of it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "controlsocket/Settling.h"

namespace {

using controlsocket::SettleRule;
using controlsocket::Settling;

// One event: a reading at `ms` (none: not whole), or the module lost.
struct Event {
  // Milliseconds after the start tick; the loop adds it to `start`, so 0 is the tick the Settling
  // was built with.
  uint32_t ms;
  // Empty means the reading was not whole; it is ignored when `lost` is set, since lost events
  // never reach Reading.
  std::optional<double> celsius;
  bool lost = false;
};
// Named so the case tables read plainly; it converts to the optional<double> that Event and
// Reading take.
constexpr std::nullopt_t kNotWhole = std::nullopt;

// Each case feeds its events in order and records the index of the first Reading that returns
// true; for example, "an excursion restarts the count" holds 30.0 from 0 to 4000, breaks at 6000
// (30.4 is beyond 30 ± 0.2), restarts at 8000 and reaches 6000 ms of hold at 14000, index 7.
TEST(Settling, SettledOnlyAfterAWholeHoldInTheBand) {
  struct Case {
    const char* what;
    double withinC;
    uint32_t forMs;
    std::vector<Event> events;
    // Also fixes the expected SettledAfterMs: the ms of that event, counted from the start tick
    // rather than from the start of the hold.
    int settlesAt;  // the index of the event that settles it; -1: none
  };
  const Case cases[] = {
      {"in the band from the first reading",
       0.2,
       10000,
       {{2000, 29.9}, {4000, 30.1}, {6000, 30.0}, {8000, 30.0}, {10000, 29.9}, {12000, 30.0}},
       5},
      {"the band's edges are inside, a tenth beyond is not",
       0.2,
       4000,
       {{0, 30.3}, {2000, 29.8}, {4000, 30.2}, {6000, 29.8}},
       3},
      {"an excursion restarts the count",
       0.2,
       6000,
       {{0, 30.0},
        {2000, 30.0},
        {4000, 30.0},
        {6000, 30.4},
        {8000, 30.0},
        {10000, 30.0},
        {12000, 30.1},
        {14000, 30.0}},
       7},
      {"a reading that is not whole restarts it",
       0.5,
       4000,
       {{0, 30.0}, {2000, 30.0}, {4000, kNotWhole}, {6000, 30.0}, {8000, 30.0}, {10000, 30.0}},
       5},
      {"a lost module restarts it",
       0.5,
       4000,
       {{0, 30.0}, {2000, 30.0}, {3000, 0.0, true}, {4000, 30.0}, {6000, 30.0}, {8000, 30.0}},
       5},
      {"no hold: the first reading in the band", 0.1, 0, {{0, 25.0}, {2000, 29.95}}, 1},
      {"the hold is seen at a reading, never assumed between",
       0.2,
       5000,
       {{0, 30.0}, {2000, 30.0}, {4000, 30.0}, {6000, 30.0}},
       3},
      {"never in the band", 0.2, 2000, {{0, 25.0}, {2000, 26.0}, {4000, 27.0}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ticks near the wrap: the count is right across it.
    const uint32_t start = 0xFFFFF000u;
    // The start is 4096 ticks below 2^32, so an event at 10000 ms lands on tick 5904 after the
    // wrap; the expected hold times only come out right if Settling measures elapsed time by
    // unsigned difference.
    Settling settling(30.0, SettleRule{c.withinC, c.forMs, 3600000}, start);
    int settledAt = -1;
    for (size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (e.lost) {
        settling.Lost();
        continue;
      }
      // `settledAt < 0` keeps the first settling index, because Reading goes on returning true
      // once settled.
      if (settling.Reading(e.celsius, start + e.ms) && settledAt < 0)
        settledAt = static_cast<int>(i);
    }
    EXPECT_EQ(settledAt, c.settlesAt);
    EXPECT_EQ(settling.Settled(), c.settlesAt >= 0);
    if (c.settlesAt >= 0) {
      // In "the hold is seen at a reading", forMs is 5000 but the hold is first seen at the 6000
      // reading, so SettledAfterMs is 6000, not 5000.
      EXPECT_EQ(settling.SettledAfterMs(), c.events[c.settlesAt].ms);
    }
  }
}

TEST(Settling, OnceSettledItStaysSettled) {
  Settling settling(30.0, SettleRule{0.2, 2000, 60000}, 0);
  EXPECT_FALSE(settling.Reading(30.0, 0));
  EXPECT_TRUE(settling.Reading(30.0, 2000));
  settling.Lost();
  EXPECT_TRUE(settling.Reading(35.0, 4000));
  EXPECT_EQ(settling.SettledAfterMs(), 2000u);
  EXPECT_EQ(settling.LastReadingC(), 30.0);
}

// WhyNotSettled takes the current tick and gives a reason for the state the last event left.
TEST(Settling, SaysWhyItHasNotSettled) {
  Settling settling(30.0, SettleRule{0.2, 10000, 60000}, 0);
  EXPECT_EQ(settling.WhyNotSettled(0), "no reading of sensor 1 came");
  settling.Reading(29.1, 2000);
  EXPECT_EQ(settling.WhyNotSettled(2000),
            "sensor 1's last reading, 29.1 °C, is outside 30 ± 0.2 °C");
  EXPECT_EQ(settling.LastReadingC(), 29.1);
  settling.Reading(29.9, 4000);
  // The count began at the 29.9 reading at 4000; asked at 9000 it reports 5 s, so the hold is
  // measured up to the tick passed in, not up to the last reading.
  EXPECT_EQ(settling.WhyNotSettled(9000), "sensor 1 has read inside 30 ± 0.2 °C for 5 s only");
  settling.Reading(kNotWhole, 6000);
  EXPECT_EQ(settling.WhyNotSettled(6000), "sensor 1's last reading was not whole");
  // A reading that is not whole changes the reason but keeps the last whole value.
  EXPECT_EQ(settling.LastReadingC(), 29.9) << "the last whole reading";
  settling.Lost();
  // Once the module is lost, that is the reason given, ahead of any reading.
  EXPECT_EQ(settling.WhyNotSettled(7000), "the module is lost");
}

}  // namespace
