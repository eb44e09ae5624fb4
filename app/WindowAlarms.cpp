#include "app/WindowAlarms.h"

#include "platform/Context.h"

WindowAlarms::WindowAlarms(MainWindow& window, alarms::AlarmEngine& engine,
                           AlarmsDialog::Apply apply)
    : window_(window), engine_(engine), apply_(std::move(apply)), feed_(engine) {
  window_.Module().AddListener(&feed_);
  engine_.AddListener(this);
  window_.OnAlarmsRequested = [this] { OpenDialog(); };
}

WindowAlarms::~WindowAlarms() {
  window_.OnAlarmsRequested = nullptr;
  delete dialog_.data();
  engine_.RemoveListener(this);
  window_.Module().RemoveListener(&feed_);
}

int64_t WindowAlarms::NowMs() const {
  return window_.Services().clock.WallTimeMs();
}

void WindowAlarms::OnAlarmEvent(const alarms::AlarmEvent& event) {
  window_.ShowAlarms(ActiveAlarmsText(engine_.Active()));
  if (event.type == alarms::EventType::Raise) window_.RequestAttention();
}

void WindowAlarms::OpenDialog() {
  if (!dialog_) {
    dialog_ = new AlarmsDialog(
        &window_, engine_, [this] { return NowMs(); }, apply_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}
