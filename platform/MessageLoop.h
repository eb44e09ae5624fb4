// The window thread's message loop and its sense of time: the millisecond
// tick count, the wall time, the handling of waiting messages, and timers.
//
// Everything here runs on the window thread. The program runs on a
// SystemMessageLoop; tests hand the program a loop of their own whose time
// they drive by hand, so that waits of hundreds of milliseconds cost nothing
// and a test can cross midnight.
#ifndef QUORVIN_PLATFORM_MESSAGELOOP_H
#define QUORVIN_PLATFORM_MESSAGELOOP_H

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class MessageLoop {
 public:
  using TimerId = uint64_t;

  virtual ~MessageLoop() = default;

  // Milliseconds since an arbitrary start, wrapping to 0 after 2^32 ms.
  // Differences in unsigned 32-bit arithmetic are right across the wrap.
  virtual uint32_t TickCount() = 0;

  // The wall time: milliseconds since 1970-01-01 00:00 UTC. May step (the
  // system's clock is set); never use it to measure a wait.
  virtual int64_t WallTimeMs() = 0;

  // Handles every message that waits (repaints, input, due timers) and
  // returns when none is left. Does not wait for new ones. Handlers run
  // inside this call.
  virtual void ProcessMessages() = 0;

  // Blocks until a message arrives or `timeoutMs` has passed, then handles
  // what came. Uses no processor time while blocked. May return early.
  virtual void WaitForMessage(uint32_t timeoutMs) = 0;

  // Runs `fn` as a message once, no earlier than `delayMs` from now, when
  // messages are next handled. Returns an id for StopTimer.
  virtual TimerId StartTimer(uint32_t delayMs, std::function<void()> fn) = 0;
  // Cancels a timer that has not fired yet; an unknown id is ignored.
  virtual void StopTimer(TimerId id) = 0;
};

// A loop's tick count widened to 64 bits: milliseconds since the first
// call, across the tick count's wrap. Each reader keeps its own (the record,
// a program's schedule); call at least once every 2^32 ms (49 days), which
// any reader on a timer of its own does.
class SteadyClock {
 public:
  // The loop must outlive the clock.
  explicit SteadyClock(MessageLoop& loop) : loop_(loop) {}
  int64_t SteadyMs() {
    const uint32_t tick = loop_.TickCount();
    if (started_) steady_ += static_cast<uint32_t>(tick - lastTick_);
    started_ = true;
    lastTick_ = tick;
    return steady_;
  }

 private:
  MessageLoop& loop_;
  uint32_t lastTick_ = 0;
  int64_t steady_ = 0;
  bool started_ = false;
};

// The system's clocks (CLOCK_MONOTONIC for the tick count) over Qt's event
// loop, with Qt's precise timers.
class SystemMessageLoop final : public MessageLoop {
 public:
  SystemMessageLoop();
  ~SystemMessageLoop() override;
  uint32_t TickCount() override;
  int64_t WallTimeMs() override;
  void ProcessMessages() override;
  void WaitForMessage(uint32_t timeoutMs) override;
  TimerId StartTimer(uint32_t delayMs, std::function<void()> fn) override;
  void StopTimer(TimerId id) override;

 private:
  struct Timers;
  std::unique_ptr<Timers> timers_;
};

}  // namespace platform

#endif
