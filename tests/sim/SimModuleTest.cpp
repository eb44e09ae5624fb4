// The simulated module driven through its driver functions on a clock that
// the tests move: a blocking read jumps the clock instead of sleeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "d2xx/sim/SimModule.h"
#include "tests/sim/SimFixture.h"

namespace {

using sim::Behaviour;
using sim::Module;
using simtest::FakeClock;
using simtest::kSerial;
using simtest::SimTest;

// --- Frames and replies -----------------------------------------------------

struct FrameCase {
  // The words added after "noise=0" when the module is started.
  const char* setting;
  const char* frame;
  const char* reply;
};

// Gives gtest a readable label for each parameter in failure messages, with the frame's control
// characters shown escaped.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << '"' << c.setting << "\" " << ::testing::PrintToString(std::string(c.frame));
}

class FrameTable : public SimTest, public ::testing::WithParamInterface<FrameCase> {};

// Every case starts a fresh module; Exchange sends the frame, waits 200 ms and drains whatever has
// arrived.
TEST_P(FrameTable, AnswersWithExactBytes) {
  const FrameCase& c = GetParam();
  Start(std::string("noise=0,") + c.setting);
  EXPECT_EQ(Exchange(c.frame), c.reply);
  // The transcript gains one entry for each frame ended by a carriage return, whether or not the
  // module answers it.
  ASSERT_EQ(module->Transcript().size(), 1u);  // answered or not, the frame is recorded
  EXPECT_EQ(module->Transcript()[0].bytes, c.frame);
}

// '#' frames go to the second sensor and are answered only under "dual". A negative reading is
// sign plus three padded digits, one byte longer than a positive one. Malformed set frames,
// unknown letters and frames without a leading '*' or '#' get no reply. "partial" cuts the X and R
// replies short.
INSTANTIATE_TEST_SUITE_P(
    Protocol, FrameTable,
    ::testing::Values(
        FrameCase{"", "*X01\r", "X01 21.0\r"}, FrameCase{"temp=125.3", "*X01\r", "X01125.3\r"},
        FrameCase{"temp=0.5", "*X01\r", "X01  0.5\r"},
        FrameCase{"temp=-0.04", "*X01\r", "X01  0.0\r"},  // rounds to zero: no minus sign
        FrameCase{"temp=-12.5", "*X01\r", "X01-012.5\r"},
        FrameCase{"temp=-100.5", "*X01\r", "X01-100.5\r"},
        FrameCase{"temp=2000", "*X01\r", "X01999.9\r"},  // the field holds no more
        FrameCase{"open", "*X01\r", "X01?????\r"},
        FrameCase{"dual", "#X01\r", "X01 20.7\r"},       // sensor 2 reads 0.3 below sensor 1
        FrameCase{"dual,open", "#X01\r", "X01 20.7\r"},  // only sensor 1 is open
        FrameCase{"dual,temp=-5", "#X01\r", "X01-005.3\r"},
        FrameCase{"", "#X01\r", ""},  // no second sensor
        FrameCase{"", "*R01\r", "R01A00190\r"}, FrameCase{"low=25", "*R01\r", "R01200019\r"},
        FrameCase{"low=0", "*R01\r", "R01200000\r"}, FrameCase{"", "*R02\r", "R022004B0\r"},
        FrameCase{"high=1999", "*R02\r", "R022007CF\r"},
        FrameCase{"badlimit", "*R01\r", "R01A0 44C\r"},
        FrameCase{"badlimit", "*R02\r", "R0220 44C\r"}, FrameCase{"nolimit", "*R01\r", ""},
        FrameCase{"nolimit", "*R02\r", ""}, FrameCase{"dual", "#R01\r", ""},
        FrameCase{"", "*P01200096\r", "P01\r"}, FrameCase{"", "*P01A00014\r", "P01\r"},
        FrameCase{"", "*P022000C8\r", "P02\r"}, FrameCase{"dual", "#P01200096\r", "P01\r"},
        FrameCase{"dual", "#P022000C8\r", "P02\r"}, FrameCase{"", "#P01200096\r", ""},
        FrameCase{"", "*P01XY0096\r", ""},  // no sign pair
        FrameCase{"", "*P01200G96\r", ""},  // not hexadecimal
        FrameCase{"", "*P0120096\r", ""},   // one digit short
        FrameCase{"", "*Z02\r", ""}, FrameCase{"dual", "#Z02\r", ""}, FrameCase{"", "*Q01\r", ""},
        FrameCase{"", "X01\r", ""}, FrameCase{"", "\r", ""}, FrameCase{"partial", "*X01\r", "X01 "},
        FrameCase{"partial", "*R01\r", "R01A"}, FrameCase{"partial", "*P01200096\r", "P01\r"},
        FrameCase{"silent", "*X01\r", ""}, FrameCase{"silent", "*P01200096\r", ""}));

// A frame is handled only once its carriage return arrives; the trailing "*R0" of the second write
// has none, so it stays unanswered.
TEST_F(SimTest, BytesWithoutCarriageReturnWaitForIt) {
  Start("noise=0");
  Send("*X");
  clock.AdvanceMs(100);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(module->Transcript().empty());
  Send("01\r*R0");
  ASSERT_EQ(module->Transcript().size(), 1u);
  EXPECT_EQ(module->Transcript()[0].bytes, "*X01\r");
  // The transcript entry is stamped with the time its carriage return arrived, which here is now.
  EXPECT_EQ(module->Transcript()[0].atUs, clock.now);
  clock.AdvanceMs(100);
  EXPECT_EQ(Drain(), "X01 21.0\r");
}

// "flaky" alternates, answering the first frame and dropping the next.
TEST_F(SimTest, FlakyAnswersEveryOtherFrame) {
  Start("flaky,noise=0");
  std::vector<std::string> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(Exchange("*X01\r"));
  EXPECT_EQ(replies, (std::vector<std::string>{"X01 21.0\r", "", "X01 21.0\r", ""}));
}

// "silent2" lets the second sensor answer once, then drops all its frames, reads and set points
// alike, while sensor 1 is unaffected.
TEST_F(SimTest, SilentSecondSensorAnswersItsFirstFrameOnly) {
  Start("dual,silent2,noise=0");
  EXPECT_EQ(Exchange("#X01\r"), "X01 20.7\r");  // the probe finds it
  EXPECT_EQ(Exchange("#X01\r"), "");
  EXPECT_EQ(Exchange("#P01200096\r"), "");
  EXPECT_EQ(Exchange("*X01\r"), "X01 21.0\r");  // sensor 1 goes on
}

// --- Timing -----------------------------------------------------------------

TEST_F(SimTest, ReplyStartsAfter20MsAndComesAtNineThousandSixHundredBaud) {
  // At 9600 baud a byte takes 10 bit times, taken as 1.04 ms. Byte k therefore arrives at 20 +
  // (k-1)*1.04 ms, and the 9th, last byte at 20 + 8*1.04 = 28.32 ms.
  Start("noise=0");
  Send("*X01\r");
  clock.AdvanceMs(19.999);
  EXPECT_EQ(Queued(), 0u);
  clock.AdvanceMs(0.001);
  EXPECT_EQ(Queued(), 1u);
  // Now at 27.28 ms. The step to 28.28 ms still shows 8 bytes, and only the 0.04 ms after it
  // brings the 9th.
  clock.AdvanceMs(1.04 * 7);  // 27.28 ms: the 8th byte
  EXPECT_EQ(Queued(), 8u);
  clock.AdvanceMs(1.0);
  EXPECT_EQ(Queued(), 8u);
  clock.AdvanceMs(0.04);  // 28.32 ms: the 9th and last
  EXPECT_EQ(Queued(), 9u);
}

// Under "trickle" the bytes are 30 ms apart: at 20 + 30*7 = 230 ms there are 8 bytes, and the 9th
// comes at 260 ms.
TEST_F(SimTest, TrickleSendsOneByteEvery30Ms) {
  Start("trickle,noise=0");
  Send("*X01\r");
  clock.AdvanceMs(20 + 30 * 7);
  EXPECT_EQ(Queued(), 8u);
  clock.AdvanceMs(29.9);
  EXPECT_EQ(Queued(), 8u);
  clock.AdvanceMs(0.1);
  EXPECT_EQ(Queued(), 9u);
}

// The second frame arrives while the first reply is still on the wire, so its reply queues behind
// the first one's last byte and the two never interleave.
TEST_F(SimTest, RepliesDoNotOverlapOnTheWire) {
  Start("noise=0");
  Send("*X01\r");
  clock.AdvanceMs(5);
  Send("*R02\r");  // while the first reply is still to come
  clock.AdvanceMs(200);
  EXPECT_EQ(Drain(), "X01 21.0\rR022004B0\r");
}

// The read moves the fake clock through SleepUntilUs to the 9th byte's arrival, 28,320 µs after
// the send, instead of sleeping in real time.
TEST_F(SimTest, ReadBlocksUntilItsBytesHaveArrived) {
  Start("noise=0");
  Send("*X01\r");
  const uint64_t sent = clock.now;
  EXPECT_EQ(Read(9), "X01 21.0\r");
  EXPECT_EQ(clock.now - sent, 28'320u);
}

// More bytes are asked for than will ever come, so the read waits out the full 200 ms time-out and
// then returns the 9 that did arrive, with FT_OK.
TEST_F(SimTest, ReadReturnsWhatThereIsWhenItsTimeOutRunsOut) {
  Start("noise=0");
  Send("*X01\r");
  const uint64_t sent = clock.now;
  EXPECT_EQ(Read(20), "X01 21.0\r");  // a short count, and no failure
  EXPECT_EQ(clock.now - sent, 200'000u);

  Send("*Z02\r");  // no reply at all
  const uint64_t stopped = clock.now;
  EXPECT_EQ(Read(4), "");
  EXPECT_EQ(clock.now - stopped, 200'000u);
}

// Trickled bytes arrive at 20, 50, ..., 200 ms, so seven are in when the time-out ends. The two at
// 230 and 260 ms go to the next read.
TEST_F(SimTest, ReadTimeOutCutsATrickleShort) {
  Start("trickle,noise=0");
  Send("*X01\r");
  const uint64_t sent = clock.now;
  EXPECT_EQ(Read(9), "X01 21.");  // bytes at 20, 50, ... 200 ms
  EXPECT_EQ(clock.now - sent, 200'000u);
  EXPECT_EQ(Read(9), "0\r");
}

// A short read takes only the first bytes and leaves the rest queued, in order, for the next read.
TEST_F(SimTest, ReadLeavesTheRestQueued) {
  Start("noise=0");
  Send("*X01\r");
  EXPECT_EQ(Read(4), "X01 ");
  EXPECT_EQ(Read(9), "21.0\r");
}

TEST_F(SimTest, ReadWithoutTimeOutWaitsForWhatIsOnItsWayOnly) {
  // With a zero time-out the read waits only for bytes already scheduled. With none scheduled it
  // returns at once with the clock unmoved; with a reply on its way it waits for that reply's last
  // byte, at 28.32 ms, though 20 bytes were asked for.
  Start("noise=0", /*readTimeoutMs=*/0);
  const uint64_t start = clock.now;
  EXPECT_EQ(Read(9), "");  // nothing on its way: no hang
  EXPECT_EQ(clock.now, start);

  Send("*X01\r");
  EXPECT_EQ(Read(20), "X01 21.0\r");
  EXPECT_EQ(clock.now - start, 28'320u);
}

// --- Purge ------------------------------------------------------------------

TEST_F(SimTest, ReceivePurgeDropsWhatArrivedButNotWhatIsStillOnTheWire) {
  // At 24 ms four bytes have arrived, at 20, 21.04, 22.08 and 23.12 ms. The purge drops those, and
  // the five still on the wire arrive after it.
  Start("noise=0");
  Send("*X01\r");
  clock.AdvanceMs(24);  // 4 bytes in: 20, 21.04, 22.08, 23.12 ms
  ASSERT_EQ(Queued(), 4u);
  EXPECT_EQ(module->Purge(handle, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(Queued(), 0u);
  clock.AdvanceMs(10);
  EXPECT_EQ(Drain(), "21.0\r");
}

// A transmit purge leaves the receive queue and the replies in flight untouched.
TEST_F(SimTest, TransmitPurgeLeavesRepliesAlone) {
  Start("noise=0");
  Send("*X01\r");
  clock.AdvanceMs(50);
  EXPECT_EQ(module->Purge(handle, FT_PURGE_TX), FT_OK);
  EXPECT_EQ(Drain(), "X01 21.0\r");
}

// --- Set point and temperature ----------------------------------------------

struct SetPointCase {
  // The words, the frame the program sends, and the set point the module must then hold.
  const char* setting;
  const char* frame;
  double setPoint;
};

void PrintTo(const SetPointCase& c, std::ostream* os) {
  *os << '"' << c.setting << "\" " << ::testing::PrintToString(std::string(c.frame));
}

class SetPointTable : public SimTest, public ::testing::WithParamInterface<SetPointCase> {};

// The frames are those the program sends for the set point named.
TEST_P(SetPointTable, UndoesTheProgramsOffset) {
  // The same frame means different set points with and without "heatcool": "*P012000C8" gives 20.0
  // under heatcool, while plainly 20.0 is "*P01200096". Any accepted set point also turns control
  // on.
  Start(GetParam().setting);
  EXPECT_EQ(Exchange(GetParam().frame), "P01\r");
  EXPECT_DOUBLE_EQ(module->SetPoint(), GetParam().setPoint);
  EXPECT_TRUE(module->IsControlling());
}

INSTANTIATE_TEST_SUITE_P(Protocol, SetPointTable,
                         ::testing::Values(SetPointCase{"", "*P01200096\r", 20.0},
                                           SetPointCase{"", "*P012000DC\r", 27.0},
                                           SetPointCase{"", "*P0120010F\r", 27.1},
                                           SetPointCase{"", "*P0120012C\r", 30.0},
                                           SetPointCase{"", "*P01200104\r", 31.0},
                                           SetPointCase{"", "*P01A00014\r", 3.0},
                                           SetPointCase{"", "*P01A00032\r", 0.0},
                                           SetPointCase{"", "*P01A00096\r", -10.0},
                                           SetPointCase{"heatcool", "*P012000C8\r", 20.0},
                                           SetPointCase{"heatcool", "*P01200000\r", 5.0},
                                           SetPointCase{"heatcool", "*P01200037\r", 5.5},
                                           SetPointCase{"heatcool", "*P01200032\r", 10.0},
                                           SetPointCase{"heatcool", "*P01A00019\r", 2.5},
                                           SetPointCase{"heatcool", "*P012000FF\r", 25.5},
                                           SetPointCase{"dual", "#P01200096\r", 20.0}));

// Register 2 is acknowledged, but the set point stays NaN and control stays off.
TEST_F(SimTest, RegisterTwoDoesNotMoveTheSetPoint) {
  Start("");
  EXPECT_EQ(Exchange("*P022000C8\r"), "P02\r");
  EXPECT_TRUE(std::isnan(module->SetPoint()));
  EXPECT_FALSE(module->IsControlling());
}

// With no set point, ten minutes pass and the reading does not move.
TEST_F(SimTest, TemperatureHoldsUntilASetPointArrives) {
  Start("noise=0,temp=18.5");
  clock.AdvanceMs(600'000);
  EXPECT_EQ(Exchange("*X01\r"), "X01 18.5\r");
}

// The temperature follows a first-order lag, T = S - (S - T0)e^(-t/tau). With T0 = 21, S = 30 and
// tau = 60 s, after 60 s it reads 30 - 9/e ≈ 26.689. The Exchange already used 200 ms, so 59.8 s
// more completes the time constant. Sensor 2 tracks 0.3 below.
TEST_F(SimTest, TemperatureLagsTowardsTheSetPoint) {
  Start("noise=0,dual");                                // from 21.0, tau 60 s
  EXPECT_EQ(Exchange("*P0120012C\r"), "P01\r");         // 30.0
  clock.AdvanceMs(60'000 - 200);                        // one time constant after the set point
  const double expected = 30.0 - 9.0 * std::exp(-1.0);  // 26.689: 63% of the way
  EXPECT_NEAR(module->Temperature(1), expected, 1e-9);
  EXPECT_NEAR(module->Temperature(2), expected - 0.3, 1e-9);
  // With no wait, the reply, which starts 20 ms after the frame, has not arrived yet.
  EXPECT_EQ(Exchange("*X01\r", 0), "");
  clock.AdvanceMs(200);
  EXPECT_EQ(Drain(), "X01 26.7\r");
  clock.AdvanceMs(600'000);
  // After 600 s more the distance left is 9e^(-11), far inside 1e-3.
  EXPECT_NEAR(module->Temperature(1), 30.0, 1e-3);
}

TEST_F(SimTest, StopLetsTheTemperatureDriftBack) {
  // tau is 10 s, so after 200 s the temperature has settled at 30.
  Start("noise=0,tau=10");
  Exchange("*P0120012C\r");  // 30.0
  clock.AdvanceMs(200'000);  // settled
  // *Z02 ends control. The temperature then drifts back toward 21 with the same tau: after 10 s it
  // reads 21 + 9/e.
  Exchange("*Z02\r", 0);
  EXPECT_FALSE(module->IsControlling());
  clock.AdvanceMs(10'000);
  EXPECT_NEAR(module->Temperature(1), 21.0 + 9.0 * std::exp(-1.0), 1e-6);
  Exchange("*P01200096\r", 0);  // a new set point takes over again
  EXPECT_TRUE(module->IsControlling());
  EXPECT_DOUBLE_EQ(module->SetPoint(), 20.0);
}

// Both runs start from Start, but the second begins 40 s later on the shared clock; equal replies
// therefore show the noise repeats from each start, not from the clock's time.
TEST_F(SimTest, ReadingNoiseIsSmallAndReproducible) {
  std::vector<std::string> runs[2];
  for (auto& replies : runs) {
    Start("noise=0.3");
    for (int i = 0; i < 20; ++i) replies.push_back(Exchange("*X01\r", 2000));
  }
  EXPECT_EQ(runs[0], runs[1]);
  std::vector<std::string> distinct = runs[0];
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GT(distinct.size(), 2u);
  for (const std::string& reply : runs[0]) {
    ASSERT_EQ(reply.size(), 9u);
    // The value field spans characters 3 to 7 of the 9-byte reply. The bound is the 0.3 noise plus
    // 0.05 for rounding to one decimal.
    EXPECT_NEAR(std::stod(reply.substr(3, 5)), 21.0, 0.3 + 0.05) << reply;
  }
}

// --- Unasked bytes ----------------------------------------------------------

TEST_F(SimTest, GarbageArrivesNowAndThenAndTheSameEachRun) {
  // The clock is polled every 10 ms for 70 s, and a burst is logged once 3 or more bytes are
  // queued, timed from that run's own open. The runs must match, with 8 to 11 bursts, each of
  // exactly 3 bytes.
  std::vector<std::pair<uint64_t, std::string>> runs[2];
  for (auto& bursts : runs) {
    Start("garbage");
    for (int ms = 0; ms < 70'000; ms += 10) {
      clock.AdvanceMs(10);
      if (Queued() >= 3) bursts.emplace_back((clock.now - openedAt) / 1000, Drain());
    }
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_GE(runs[0].size(), 8u);
  EXPECT_LE(runs[0].size(), 11u);
  for (const auto& [atMs, bytes] : runs[0]) EXPECT_EQ(bytes.size(), 3u) << atMs;
}

TEST_F(SimTest, InjectedBytesArriveAtTheirTime) {
  Start("");
  // From this test's times, the first byte is due 50 ms on and the third argument spaces the bytes
  // 10 ms apart, so the last arrives at 70 ms.
  module->Inject("abc", clock.now + 50'000, 10);
  clock.AdvanceMs(49.9);
  EXPECT_EQ(Queued(), 0u);
  clock.AdvanceMs(0.1);
  EXPECT_EQ(Queued(), 1u);
  // The read blocks until the third byte arrives, at 70 ms after the open.
  EXPECT_EQ(Read(3), "abc");  // blocks for the other two
  EXPECT_EQ(clock.now - openedAt, 70'000u);
}

TEST_F(SimTest, ResponderRepliesInPlaceOfTheModule) {
  Start("noise=0");
  // A Reply with text starts at its first delay, 100 ms, and its bytes come 2 ms apart, so the 9th
  // arrives at 116 ms. An empty Reply means no answer. nullopt hands the frame back to the module,
  // which still answers R02 and P01 itself.
  module->SetResponder([](const std::string& frame) -> std::optional<sim::Reply> {
    if (frame == "*X01\r") return sim::Reply{"X01  7.0\r", 100, 2};
    if (frame == "*R01\r") return sim::Reply{};
    return std::nullopt;
  });
  Send("*X01\r");
  clock.AdvanceMs(99.9);
  EXPECT_EQ(Queued(), 0u);
  clock.AdvanceMs(0.1 + 16);
  EXPECT_EQ(Drain(), "X01  7.0\r");
  EXPECT_EQ(Exchange("*R01\r"), "");
  EXPECT_EQ(Exchange("*R02\r"), "R022004B0\r");
  EXPECT_EQ(Exchange("*P0120012C\r"), "P01\r");
}

// --- Driver side ------------------------------------------------------------

TEST_F(SimTest, ListsTheDeviceAndItsDescription) {
  // A description of nullptr means index 0 is not found; in every case index 1 is not found.
  struct Case {
    const char* setting;
    uint32_t count;
    const char* description;  // nullptr: index 0 not found
  };
  for (const Case& c :
       {Case{"", 1, "TC-4 Temperature Controller"},
        Case{"heatcool", 1, "TC-4 Heat/Cool Temperature Controller"},
        Case{"other", 1, "TC-4 Temperature Controller"}, Case{"absent", 0, nullptr}}) {
    SCOPED_TRACE(c.setting);
    // Built directly on the fixture's clock without the fixture's open, because listing needs no
    // handle.
    Module m(sim::ParseBehaviour(c.setting), clock);
    uint32_t count = 99;
    EXPECT_EQ(m.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, c.count);
    char text[FT_DESCRIPTION_MAX];
    const FT_STATUS st =
        m.ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
    if (c.description) {
      EXPECT_EQ(st, FT_OK);
      EXPECT_STREQ(text, c.description);
    } else {
      EXPECT_EQ(st, FT_DEVICE_NOT_FOUND);
    }
    EXPECT_EQ(m.ListDevices(reinterpret_cast<void*>(uintptr_t{1}), text,
                            FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG),
              FT_DEVICE_NOT_FOUND);
  }
}

TEST_F(SimTest, OpensOnlyByItsSerialNumberAndOnlyOnce) {
  struct Case {
    const char* setting;
    const char* serial;
    FT_STATUS status;
  };
  // Only the exact serial number opens: a prefix, a longer string and an empty one all fail.
  // "other" answers to its own serial number instead, and "absent" answers to none.
  for (const Case& c :
       {Case{"", "S9040401", FT_OK}, Case{"", "S9040999", FT_DEVICE_NOT_FOUND},
        Case{"", "S904040", FT_DEVICE_NOT_FOUND}, Case{"", "S90404011", FT_DEVICE_NOT_FOUND},
        Case{"", "", FT_DEVICE_NOT_FOUND}, Case{"other", "S9040999", FT_OK},
        Case{"other", "S9040401", FT_DEVICE_NOT_FOUND},
        Case{"absent", "S9040401", FT_DEVICE_NOT_FOUND}}) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.serial);
    Module m(sim::ParseBehaviour(c.setting), clock);
    std::string serial = c.serial;
    FT_HANDLE h = nullptr;
    EXPECT_EQ(m.OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), c.status);
    EXPECT_EQ(m.IsOpen(), c.status == FT_OK);
    // A failed open must leave `h` null.
    EXPECT_EQ(h != nullptr, c.status == FT_OK);  // written on success only
  }

  Start("");
  FT_HANDLE second = nullptr;
  // The fixture's handle still holds the bridge, so a second open is refused and leaves `second`
  // null.
  EXPECT_NE(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &second), FT_OK);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Queued(), 0u);  // the first handle still serves
}

// The setting's sections: one bridge each, with its serial number, port and
// node; none given, the one bridge of old.
TEST(SimBridges, EachSectionIsABridgeWithItsPlaceAndWords) {
  // Each ';' section is one bridge. Defaults are serial S9040401 in port 1-1; nodes are numbered
  // ttyUSB0, ttyUSB1 in section order, and "other" gets another serial number and port 1-2. A
  // second bridge in a used port is dropped with a warning. Commas keep bad port and serial values
  // in one section, which then keeps its defaults.
  const struct {
    const char* setting;
    std::vector<std::string> bridges;  // "serial@port node" each
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {"S9040401@1-1 /dev/ttyUSB0"}, {}},
      {"dual,heatcool", {"S9040401@1-1 /dev/ttyUSB0"}, {}},
      {"serial=S9040401,port=1-1.2;serial=S9040401,port=1-1.3",
       {"S9040401@1-1.2 /dev/ttyUSB0", "S9040401@1-1.3 /dev/ttyUSB1"},
       {}},
      {"dual; other;", {"S9040401@1-1 /dev/ttyUSB0", "S9040999@1-2 /dev/ttyUSB1"}, {}},
      {"port=1-1.2;port=1-1.2,serial=B",
       {"S9040401@1-1.2 /dev/ttyUSB0"},
       {"port=1-1.2 (a second bridge in that port)"}},
      {"port=1-,port=x-1,port=1-1..2,serial=",
       {"S9040401@1-1 /dev/ttyUSB0"},
       {"port=1-", "port=x-1", "port=1-1..2", "serial="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    std::vector<std::string> warnings;
    std::vector<std::string> bridges;
    for (const sim::Behaviour& b : sim::ParseBridges(c.setting, &warnings))
      bridges.push_back(std::string(sim::SerialNumberOf(b)) + "@" + sim::PortPathOf(b) + " " +
                        sim::NodeOf(b));
    EXPECT_EQ(bridges, c.bridges);
    EXPECT_EQ(warnings, c.warnings);
  }
  // Called without a warnings list. Each section keeps only its own words.
  const std::vector<sim::Behaviour> two = sim::ParseBridges("dual;heatcool,temp=30");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].dual && !two[0].heatCool);
  EXPECT_TRUE(two[1].heatCool && !two[1].dual && two[1].temperature == 30);
}

// "replugto=": the bridge that "replug=S" puts back is in another port, where
// the handle opened by its old port does not take it back.
TEST_F(SimTest, ABridgePluggedBackIntoAnotherPortIsNotTakenBackByItsOldPort) {
  for (const bool byPort : {true, false}) {
    SCOPED_TRACE(byPort ? "by port" : "by serial number");
    // The bridge goes at 1 s and comes back 1 s later in port 1-1.7, so by 3 s the lost handle has
    // had its chance to look.
    Module m(sim::ParseBehaviour("noise=0,port=1-1.2,unplug=1,replug=1,replugto=1-1.7"), clock);
    char port[] = "1-1.2";
    FT_HANDLE h = nullptr;
    ASSERT_EQ(byPort ? m.OpenEx(port, FT_OPEN_BY_PORT_PATH, &h)
                     : m.OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &h),
              FT_OK);
    clock.AdvanceMs(3000);
    uint32_t n = 0;
    // The handle opened by port 1-1.2 does not find the bridge in 1-1.7 and keeps failing; the one
    // opened by serial number takes it back.
    EXPECT_EQ(m.GetQueueStatus(h, &n), byPort ? FT_IO_ERROR : FT_OK);
    EXPECT_EQ(m.PortPath(), "1-1.7");
    char text[FT_DESCRIPTION_MAX] = {};
    EXPECT_EQ(m.ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH), FT_OK);
    EXPECT_STREQ(text, "1-1.7");
  }
}

TEST_F(SimTest, StoresTheBaudRate) {
  Start("");
  EXPECT_EQ(module->BaudRate(), 9600u);
  // A rate of 0 is refused and keeps the previous rate. 8 data bits are accepted and 9 are
  // refused.
  EXPECT_EQ(module->SetBaudRate(handle, 19200), FT_OK);
  EXPECT_EQ(module->BaudRate(), 19200u);
  EXPECT_EQ(module->SetBaudRate(handle, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(module->BaudRate(), 19200u);
  EXPECT_EQ(module->SetFlowControl(handle, 0, 0x11, 0x13), FT_OK);
  EXPECT_EQ(module->SetDataCharacteristics(handle, 8, 0, 0), FT_OK);
  EXPECT_EQ(module->SetDataCharacteristics(handle, 9, 0, 0), FT_INVALID_PARAMETER);
}

// The rest of an unplug is the contract's (tests/drivers).
TEST_F(SimTest, UnplugClosesTheBridgeAndDropsTheReplyInFlight) {
  Start("noise=0");
  Send("*X01\r");
  // The unplug also drops the reply the frame above had put on the wire.
  module->Unplug();
  EXPECT_FALSE(module->IsOpen());
  module->Replug();
  FT_HANDLE again = nullptr;
  ASSERT_EQ(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
  clock.AdvanceMs(200);
  uint32_t queued = 99;
  EXPECT_EQ(module->GetQueueStatus(again, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);  // the reply in flight went with the bridge
}

TEST_F(SimTest, UnplugAndReplugFollowTheirTimes) {
  // Times count from the open: the unplug comes at 5 s, and the replug 3 s after it, at 8 s.
  Start("unplug=5,replug=3");
  uint32_t n = 0;
  clock.AdvanceMs(4999);
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_OK);
  clock.AdvanceMs(1);
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_IO_ERROR);
  FT_HANDLE again = nullptr;
  clock.AdvanceMs(2999);
  EXPECT_EQ(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_FOUND);
  clock.AdvanceMs(1);
  EXPECT_EQ(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
  // Once the new handle holds the bridge, the old one keeps failing.
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_IO_ERROR);
  EXPECT_EQ(module->GetQueueStatus(again, &n), FT_OK);
}

TEST_F(SimTest, TheLostHandleOpensTheBridgeAgainOnceItIsBackLookingOnceASecond) {
  // After a loss the lost handle looks for the bridge once a second. It was lost at 0 and the
  // bridge is back at 500 ms, but the handle fails until its look at 1000 ms. That look reopens
  // the bridge, restores 9600 baud, and finds no trace of the reply that was in flight.
  Start("noise=0");
  Send("*X01\r");  // a reply on its way when the bridge goes
  module->Unplug();
  uint32_t n = 0;
  clock.AdvanceMs(500);
  module->Replug();
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_IO_ERROR) << "within a second of the loss";
  clock.AdvanceMs(500);
  EXPECT_EQ(Queued(), 0u) << "the reply in flight went with the bridge";
  EXPECT_TRUE(module->IsOpen());
  EXPECT_EQ(module->BaudRate(), 9600u);
  EXPECT_EQ(Exchange("*X01\r"), "X01 21.0\r");

  // Gone again and back 200 ms after a look that found nothing: the next
  // look comes a second after that one.
  module->Unplug();
  // The look at 1000 ms finds nothing. The bridge is back at 1200 ms, yet the handle fails until
  // the next look at 2000 ms.
  clock.AdvanceMs(1000);
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_IO_ERROR);
  clock.AdvanceMs(200);
  module->Replug();
  clock.AdvanceMs(799);
  EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_IO_ERROR);
  clock.AdvanceMs(1);
  EXPECT_EQ(Exchange("*X01\r"), "X01 21.0\r");
}

TEST_F(SimTest, ReadThatWaitsAcrossTheUnplugFailsThen) {
  // The module is silent and unplugs at 1 s, within the 5 s time-out. The read therefore ends
  // exactly at the unplug with FT_IO_ERROR and zero bytes.
  Start("silent,unplug=1", /*readTimeoutMs=*/5000);
  Send("*X01\r");
  char buffer[9];
  uint32_t got = 99;
  EXPECT_EQ(module->Read(handle, buffer, 9, &got), FT_IO_ERROR);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(clock.now - openedAt, 1'000'000u);
}

// --- Transcript file ----------------------------------------------------------

TEST_F(SimTest, TranscriptFileHasOneLinePerFrame) {
  const std::string path = ::testing::TempDir() + "sim_transcript_test.txt";
  std::remove(path.c_str());
  Start("");
  // Each line is the whole milliseconds since the open at which the frame's carriage return
  // arrived: 12.7 becomes 12, and 12.7 + 250 becomes 262. The frames completed by one write share
  // a time. Backslash, newline, control bytes and the carriage return are written escaped.
  ASSERT_TRUE(module->WriteTranscriptTo(path));
  clock.AdvanceMs(12.7);
  Send("*X01\r#X");
  clock.AdvanceMs(250);
  Send("01\r*P01200096\r");
  Send("a\\b\n\x01\r");
  // Destroying the module closes the file, so its contents can be read whole.
  module.reset();  // closes the file

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "12 *X01\\r\n"
            "262 #X01\\r\n"
            "262 *P01200096\\r\n"
            "262 a\\\\b\\n\\x01\\r\n");
  std::remove(path.c_str());
}

TEST_F(SimTest, TranscriptFileThatCannotBeOpenedIsReported) {
  Start("");
  // Refused when the file cannot be created.
  EXPECT_FALSE(module->WriteTranscriptTo("/nonexistent-dir/transcript.txt"));
}

// --- The setting ------------------------------------------------------------

auto Fields(const Behaviour& b) {
  // EXPECT_EQ compares these tuples, so a Behaviour field left out of the list goes unchecked.
  return std::make_tuple(b.absent, b.otherSerial, b.denied, b.busy, b.heatCool, b.dual, b.silent,
                         b.sensor1Open, b.silent2, b.lowTenths, b.highTenths, b.temperature,
                         b.partial, b.trickle, b.badLimit, b.noLimit, b.garbage, b.flaky,
                         b.unplugAfterS, b.replugAfterS, b.tauS, b.noise, b.overshoot, b.level,
                         b.driftCPerMin, b.driftAtS, b.driftForS, b.stuckAfterS);
}

struct ParseCase {
  const char* text;
  std::function<void(Behaviour&)> expect;  // applied to the defaults
  std::vector<std::string> warnings;
};

// Each case edits a default Behaviour into the expected one. An invalid value is warned verbatim
// and leaves the default. Words are case-sensitive, so "Dual" is warned. Blanks around words are
// trimmed and empty words skipped. In "temp=21,5" the comma makes "5" a word of its own, which is
// warned.
TEST(ParseBehaviour, ReadsEveryWord) {
  const std::vector<ParseCase> cases = {
      {"", [](Behaviour&) {}, {}},
      {"absent", [](Behaviour& b) { b.absent = true; }, {}},
      {"other", [](Behaviour& b) { b.otherSerial = true; }, {}},
      {"denied", [](Behaviour& b) { b.denied = true; }, {}},
      {"busy", [](Behaviour& b) { b.busy = true; }, {}},
      {"heatcool", [](Behaviour& b) { b.heatCool = true; }, {}},
      {"dual", [](Behaviour& b) { b.dual = true; }, {}},
      {"silent", [](Behaviour& b) { b.silent = true; }, {}},
      {"open", [](Behaviour& b) { b.sensor1Open = true; }, {}},
      {"silent2", [](Behaviour& b) { b.silent2 = true; }, {}},
      {"partial", [](Behaviour& b) { b.partial = true; }, {}},
      {"trickle", [](Behaviour& b) { b.trickle = true; }, {}},
      {"badlimit", [](Behaviour& b) { b.badLimit = true; }, {}},
      {"nolimit", [](Behaviour& b) { b.noLimit = true; }, {}},
      {"garbage", [](Behaviour& b) { b.garbage = true; }, {}},
      {"flaky", [](Behaviour& b) { b.flaky = true; }, {}},
      {"low=-1999", [](Behaviour& b) { b.lowTenths = -1999; }, {}},
      {"high=1100", [](Behaviour& b) { b.highTenths = 1100; }, {}},
      {"temp=-12.5", [](Behaviour& b) { b.temperature = -12.5; }, {}},
      {"tau=2.5", [](Behaviour& b) { b.tauS = 2.5; }, {}},
      {"noise=0", [](Behaviour& b) { b.noise = 0; }, {}},
      {"unplug=3", [](Behaviour& b) { b.unplugAfterS = 3; }, {}},
      {"replug=0.5", [](Behaviour& b) { b.replugAfterS = 0.5; }, {}},
      {"overshoot=0.25", [](Behaviour& b) { b.overshoot = 0.25; }, {}},
      {"level=-7.5", [](Behaviour& b) { b.level = -7.5; }, {}},
      {"drift=-0.5,driftat=30,driftfor=120",
       [](Behaviour& b) {
         b.driftCPerMin = -0.5;
         b.driftAtS = 30;
         b.driftForS = 120;
       },
       {}},
      {"stuck=0", [](Behaviour& b) { b.stuckAfterS = 0; }, {}},
      {"overshoot=1,overshoot=-0.1,level=,drift=inf,driftat=-1,driftfor=x,stuck=-2",
       [](Behaviour&) {},
       {"overshoot=1", "overshoot=-0.1", "level=", "drift=inf", "driftat=-1", "driftfor=x",
        "stuck=-2"}},
      {" dual , heatcool,,temp=30 ",
       [](Behaviour& b) {
         b.dual = b.heatCool = true;
         b.temperature = 30;
       },
       {}},
      {"bogus,dual,Dual", [](Behaviour& b) { b.dual = true; }, {"bogus", "Dual"}},
      {"low=abc,high=12.5,temp=nan,temp=21,5,tau=-1,noise=,unplug=x,replug",
       [](Behaviour&) {},
       {"low=abc", "high=12.5", "temp=nan", "5", "tau=-1", "noise=", "unplug=x", "replug"}},
      {"speed=3", [](Behaviour&) {}, {"speed=3"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> warnings;
    Behaviour expected;
    c.expect(expected);
    EXPECT_EQ(Fields(sim::ParseBehaviour(c.text, &warnings)), Fields(expected));
    EXPECT_EQ(warnings, c.warnings);
  }
  // With no warnings list the parse still runs and ignores unknown words.
  EXPECT_EQ(Fields(sim::ParseBehaviour("bogus")), Fields(Behaviour{}));  // no list wanted
}

}  // namespace
