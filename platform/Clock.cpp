#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <map>
#include <memory>

namespace platform {
namespace {

// The system clock over Qt's event loop. Timers are Qt's precise timers:
// the coarse default may fire up to 5% early, which would cut a 200 ms wait
// short by 10 ms.
class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

  void ProcessMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  void WaitForMessage(uint32_t timeoutMs) override {
    // The wake-up timer is itself a message, so the blocking call below
    // returns at the latest when it fires.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    wake.start(static_cast<int>(timeoutMs));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  TimerId StartTimer(uint32_t delayMs, std::function<void()> fn) override {
    const TimerId id = ++lastId_;
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fn = std::move(fn)] {
      // Forget the timer before running `fn`, which may start the next one.
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      it->second.release()->deleteLater();
      timers_.erase(it);
      fn();
    });
    timer->start(static_cast<int>(delayMs));
    timers_.emplace(id, std::move(timer));
    return id;
  }

  void StopTimer(TimerId id) override { timers_.erase(id); }

 private:
  TimerId lastId_ = 0;
  std::map<TimerId, std::unique_ptr<QTimer>> timers_;
};

Clock* installed = nullptr;

}  // namespace

Clock& CurrentClock() {
  static SystemClock system;
  return installed ? *installed : system;
}

void SetClock(Clock* clock) {
  installed = clock;
}

}  // namespace platform
