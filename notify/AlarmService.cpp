#include "notify/AlarmService.h"

namespace notify {

AlarmService::AlarmService(const alarms::AlarmSettings& settings, BusSource bus,
                           alarms::WallTime now, Log log, QString desktopEntry, QString module)
    : bus_(std::move(bus)),
      now_(std::move(now)),
      log_(std::move(log)),
      desktopEntry_(std::move(desktopEntry)),
      module_(std::move(module)),
      command_(
          std::make_unique<AlarmCommand>(QString(), settings.commandTimeoutMs, now_, log_,
                                         module_.isEmpty() ? QStringLiteral("default") : module_)) {
  engine_.AddListener(command_.get());
  QObject::connect(&timer_, &QTimer::timeout, [this] { Advance(now_()); });
  Apply(settings);
}

AlarmService::~AlarmService() {
  // The outputs hear the engine: they go before it.
  timer_.stop();
  if (notifier_) engine_.RemoveListener(notifier_.get());
  engine_.RemoveListener(command_.get());
}

void AlarmService::Apply(const alarms::AlarmSettings& s) {
  const bool notify = s.enabled && s.notify;
  const bool command = s.enabled && !s.command.isEmpty();
  // Outputs that come are there before the engine takes the settings, and
  // those that go leave after it, so that both hear the clears of kinds
  // turned off.
  if (notify && !notifier_) {
    notifier_ =
        std::make_unique<DesktopNotifier>(bus_(), now_, log_, s.repeatMs, desktopEntry_, module_);
    engine_.AddListener(notifier_.get());
  }
  engine_.SetSettings(s, now_());
  if (!notify && notifier_) {
    engine_.RemoveListener(notifier_.get());
    notifier_.reset();
  }
  if (notifier_) notifier_->SetRepeat(s.repeatMs);
  // Runs already waiting or going finish with the command they were for.
  command_->SetCommand(command ? s.command : QString(), s.commandTimeoutMs);
  commanding_ = command;
  if (s.enabled) {
    timer_.start(kTickMs);
  } else {
    timer_.stop();
  }
}

void AlarmService::Advance(int64_t nowMs) {
  engine_.Advance(nowMs);
  if (notifier_) notifier_->Advance(nowMs);
  command_->Advance(nowMs);
}

}  // namespace notify
