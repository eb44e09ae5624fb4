/*
 * Keeps virtual time and the timers of the tests' message loop. Timers sit in a map ordered by due
 * time and then id, with a second map from id to key so that StopTimer can find them.
 * ProcessMessages runs the due timers, and WaitForMessage moves time forward to the next one.
 */
#include "tests/support/VirtualClock.h"

#include <QCoreApplication>
#include <QEventLoop>

bool VirtualClock::RunOneDue() {
  auto it = timers_.begin();
  // The map's first entry is the earliest due; timers due at one time run in the order they were
  // started.
  if (it == timers_.end() || it->first.dueUs > nowUs_) return false;
  // The callback is taken out and both entries erased before it runs, so a callback that starts or
  // stops timers finds its own entry already gone.
  auto fn = std::move(it->second);
  keys_.erase(it->first.id);
  timers_.erase(it);
  fn();
  return true;
}

void VirtualClock::ProcessMessages() {
  ++passes_;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (RunOneDue());
}

void VirtualClock::WaitForMessage(uint32_t timeoutMs) {
  uint64_t until = nowUs_ + static_cast<uint64_t>(timeoutMs) * 1000;
  // For example, at 5000 µs with a 20 ms timeout, until is 25000, but a timer due at 12000 moves
  // time only to 12000.
  if (!timers_.empty() && timers_.begin()->first.dueUs < until)
    until = timers_.begin()->first.dueUs;
  if (until > nowUs_) nowUs_ = until;
  ProcessMessages();
}

platform::MessageLoop::TimerId VirtualClock::StartTimer(uint32_t delayMs,
                                                        std::function<void()> fn) {
  const TimerId id = ++lastId_;
  const Key key{nowUs_ + static_cast<uint64_t>(delayMs) * 1000, id};
  timers_.emplace(key, std::move(fn));
  keys_.emplace(id, key);
  return id;
}

void VirtualClock::StopTimer(TimerId id) {
  auto it = keys_.find(id);
  if (it == keys_.end()) return;
  timers_.erase(it->second);
  keys_.erase(it);
}

void VirtualClock::RunFor(uint32_t ms, const std::function<bool()>& stop) {
  const uint64_t end = nowUs_ + static_cast<uint64_t>(ms) * 1000;
  while (nowUs_ < end && !(stop && stop())) {
    ProcessMessages();
    if (stop && stop()) break;
    // Rounds up to whole ms, so 1500 µs left becomes 2 ms and the wait reaches end instead of
    // stopping short of it.
    WaitForMessage(static_cast<uint32_t>((end - nowUs_ + 999) / 1000));
  }
}
