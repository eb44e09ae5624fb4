#include "platform/MessageLoop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <map>

namespace platform {

// Timers are Qt's precise timers: the coarse default may fire up to 5% early,
// which would cut a 200 ms wait short by 10 ms.
struct SystemMessageLoop::Timers {
  TimerId lastId = 0;
  std::map<TimerId, std::unique_ptr<QTimer>> pending;
};

SystemMessageLoop::SystemMessageLoop() : timers_(std::make_unique<Timers>()) {}
SystemMessageLoop::~SystemMessageLoop() = default;

uint32_t SystemMessageLoop::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int64_t SystemMessageLoop::WallTimeMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

void SystemMessageLoop::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SystemMessageLoop::WaitForMessage(uint32_t timeoutMs) {
  // The wake-up timer is itself a message, so the blocking call below
  // returns at the latest when it fires.
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.setSingleShot(true);
  wake.start(static_cast<int>(timeoutMs));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

MessageLoop::TimerId SystemMessageLoop::StartTimer(uint32_t delayMs, std::function<void()> fn) {
  const TimerId id = ++timers_->lastId;
  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, [this, id, fn = std::move(fn)] {
    // Forget the timer before running `fn`, which may start the next one.
    auto it = timers_->pending.find(id);
    if (it == timers_->pending.end()) return;
    it->second.release()->deleteLater();
    timers_->pending.erase(it);
    fn();
  });
  timer->start(static_cast<int>(delayMs));
  timers_->pending.emplace(id, std::move(timer));
  return id;
}

void SystemMessageLoop::StopTimer(TimerId id) {
  timers_->pending.erase(id);
}

}  // namespace platform
