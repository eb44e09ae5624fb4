// The simulated module on a clock the tests drive, opened and set up as the
// program does it.
#ifndef QUORVIN_TESTS_SIM_SIMFIXTURE_H
#define QUORVIN_TESTS_SIM_SIMFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "d2xx/sim/SimModule.h"

namespace simtest {

class FakeClock : public sim::TimeSource {
 public:
  uint64_t NowUs() override { return now; }
  void SleepUntilUs(uint64_t whenUs) override { now = std::max(now, whenUs); }
  void AdvanceMs(double ms) { now += static_cast<uint64_t>(std::llround(ms * 1000)); }
  uint64_t now = 7'000'000'000;  // any origin will do
};

inline char kSerial[] = "S9040401";

// A module opened and set up the way the program does it: 9600 baud, 200 ms
// time-outs.
class SimTest : public ::testing::Test {
 protected:
  void Start(const std::string& setting, uint32_t readTimeoutMs = 200) {
    module = std::make_unique<sim::Module>(sim::ParseBehaviour(setting), clock);
    ASSERT_EQ(module->OpenEx(kSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ASSERT_EQ(module->SetBaudRate(handle, 9600), FT_OK);
    ASSERT_EQ(module->SetTimeouts(handle, readTimeoutMs, 200), FT_OK);
    openedAt = clock.now;
  }

  void Send(std::string frame) {
    uint32_t written = 0;
    ASSERT_EQ(module->Write(handle, frame.data(), static_cast<uint32_t>(frame.size()), &written),
              FT_OK);
    ASSERT_EQ(written, frame.size());
  }

  uint32_t Queued() {
    uint32_t n = 0;
    EXPECT_EQ(module->GetQueueStatus(handle, &n), FT_OK);
    return n;
  }

  // A read that hands over `count` bytes at most, as FT_Read does.
  std::string Read(uint32_t count) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    EXPECT_EQ(module->Read(handle, buffer.data(), count, &got), FT_OK);
    buffer.resize(got);
    return buffer;
  }

  // Everything that has arrived, without waiting.
  std::string Drain() { return Read(Queued()); }

  std::string Exchange(const std::string& frame, double waitMs = 200) {
    Send(frame);
    clock.AdvanceMs(waitMs);
    return Drain();
  }

  FakeClock clock;
  std::unique_ptr<sim::Module> module;
  FT_HANDLE handle = nullptr;
  uint64_t openedAt = 0;
};

}  // namespace simtest

#endif
