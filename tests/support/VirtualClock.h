// A clock the tests drive: time moves only when the window thread waits or a
// driver call blocks, and then jumps straight to the next thing due. Serves
// as the window thread's clock and as the simulated module's time source, so
// a 2 s wait costs microseconds and every run is the same.
#ifndef QUORVIN_TESTS_VIRTUALCLOCK_H
#define QUORVIN_TESTS_VIRTUALCLOCK_H

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "d2xx/sim/SimModule.h"
#include "platform/MessageLoop.h"

class VirtualClock final : public platform::MessageLoop, public sim::TimeSource {
 public:
  // `startTick` is the tick count at time 0, to test the counter's wrap.
  explicit VirtualClock(uint32_t startTick = 1000000) : startTick_(startTick) {}

  uint32_t TickCount() override {
    return static_cast<uint32_t>(startTick_ + static_cast<uint32_t>(nowUs_ / 1000));
  }
  // The wall time: time 0 is wallAtZeroMs (settable, so that a test can
  // start just before midnight), and it moves with the virtual time.
  int64_t WallTimeMs() override { return wallAtZeroMs + static_cast<int64_t>(nowUs_ / 1000); }
  void ProcessMessages() override;
  void WaitForMessage(uint32_t timeoutMs) override;
  TimerId StartTimer(uint32_t delayMs, std::function<void()> fn) override;
  void StopTimer(TimerId id) override;

  uint64_t NowUs() override { return nowUs_; }
  void SleepUntilUs(uint64_t whenUs) override {
    if (whenUs > nowUs_) nowUs_ = whenUs;
  }

  // Milliseconds since time 0.
  double NowMs() const { return static_cast<double>(nowUs_) / 1000.0; }
  // The message loop, for `ms` of virtual time (or until `stop` says so).
  void RunFor(uint32_t ms, const std::function<bool()>& stop = nullptr);
  // Runs `fn` as a message `ms` from now (a click, a key, a close).
  void At(uint32_t ms, std::function<void()> fn) { StartTimer(ms, std::move(fn)); }
  // Passes and how long the thread spent blocked, for tests of the waits.
  uint64_t Passes() const { return passes_; }

  // 2026-06-01 12:00 UTC unless a test says otherwise.
  int64_t wallAtZeroMs = 1780315200000;

 private:
  struct Key {
    uint64_t dueUs;
    uint64_t id;
    bool operator<(const Key& o) const { return dueUs != o.dueUs ? dueUs < o.dueUs : id < o.id; }
  };
  bool RunOneDue();

  uint32_t startTick_;
  uint64_t nowUs_ = 0;
  uint64_t lastId_ = 0;
  uint64_t passes_ = 0;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, Key> keys_;
};

#endif
