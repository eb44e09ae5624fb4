// The set-point limit queries.
#include "controller/Controller.h"
#include "link/DeviceLink.h"
#include "platform/Errors.h"
#include "tests/support/ControllerFixture.h"

namespace {

using LimitsTest = ControllerTest;

// The limit comes from the four characters after the fifth, read by HexToInt. The lower limit is
// negated when the fourth character is "A", so "R01A007CF" gives -1999, while the upper limit
// ignores it. With no responder the module answers -400 and 1200.
TEST_F(LimitsTest, RepliesGiveSignedTenths) {
  struct Case {
    const char* name;
    std::string reply;
    bool low;
    int32_t tenths;
  } cases[] = {
      {"negative lower", "R01A007CF\r", true, -1999},
      {"zero", "R012 0000\r", true, 0},
      {"negative zero", "R01A00000\r", true, 0},
      {"lower case digits", "R0120ffff\r", true, 65535},
      {"upper takes no sign", "R02A0044C\r", false, 1100},
      {"module's own lower", "", true, -400},
      {"module's own upper", "", false, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reply.empty())
      Replies({{c.low ? "*R01\r" : "*R02\r", {c.reply}}});
    else
      Module().SetResponder(nullptr);
    // Clearing the record leaves only this query's calls: purge both ways, write, read nine bytes,
    // then purge again.
    Driver().calls.clear();
    EXPECT_EQ(c.low ? Controller().ReadLowLimit() : Controller().ReadHighLimit(), c.tenths);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"PurgeTx", "PurgeRx", c.low ? "Write *R01" : "Write *R02",
                                        "Read 9", "PurgeTx", "PurgeRx"}));
  }
}

// The bad digit throws after the read, so the closing purges never run, yet the running flag is
// still cleared.
TEST_F(LimitsTest, NonHexadecimalDigitsRaiseAndSkipTheClosingPurge) {
  Replies({{"*R02\r", {"R0220 44C\r"}}});
  try {
    Controller().ReadHighLimit();
    ADD_FAILURE();
  } catch (const platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'$ 44C' is not a valid integer value"));
  }
  EXPECT_EQ(Calls().back(), "Read 9");
  EXPECT_FALSE(Controller().ExchangeRunning());
}

TEST_F(LimitsTest, BytesBeyondNineAreRemovedByTheClosingPurge) {
  // Bytes past the nine that are read are left for the closing purge, so 100 ms later the receive
  // queue is empty. The limit still comes out as -400 from "0190".
  Replies({{"*R01\r", {"R01A0019012345\r"}}});
  EXPECT_EQ(Controller().ReadLowLimit(), -400);
  clock->RunFor(100);
  ASSERT_EQ(form->Panel().Link().GetQueueStatus(), FT_OK);
  EXPECT_EQ(form->Panel().Link().RxCount(), 0u);
}

TEST_F(LimitsTest, ATrickleIsReadTwentyFiveMillisecondsAfterTheQueryThatSawNineBytes) {
  // The reply arrives in pieces. The read must come exactly 25 ms after the first queue query that
  // reports at least nine bytes.
  Replies({{"*R01\r", {"R01A00190\r", 20, 30}}});
  EXPECT_EQ(Controller().ReadLowLimit(), -400);
  const auto& calls = Driver().calls;
  size_t read = 0;
  while (calls[read].name != "FT_Read") ++read;
  const DriverCall& lastQuery = calls[read - 1];
  ASSERT_EQ(lastQuery.name, "FT_GetQueueStatus");
  EXPECT_GE(lastQuery.args[1], 9u);
  EXPECT_LT(calls[read - 2].args[1], 9u);  // the query before saw fewer
  EXPECT_EQ(calls[read].atUs - lastQuery.atUs, 25000u);
}

// The module never answers the limit query. The read throws between 3000 and 3100 ms later, and
// the five messages due at 500 ms steps are all handled meanwhile.
TEST_F(LimitsTest, AQueryNeverAnsweredGivesUpAfterThreeSecondsWithTheWindowResponsive) {
  Connect("nolimit");
  int ticks = 0;
  for (uint32_t at = 500; at < 3000; at += 500) clock->At(at, [&] { ++ticks; });
  const double start = clock->NowMs();
  EXPECT_THROW(Controller().ReadLowLimit(), platform::Exception);
  EXPECT_GE(clock->NowMs() - start, 3000.0);
  EXPECT_LT(clock->NowMs() - start, 3100.0);
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(Controller().ExchangeRunning());
}

}  // namespace
