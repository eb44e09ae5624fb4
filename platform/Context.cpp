#include "platform/Context.h"

#include <QApplication>

#include "platform/Errors.h"
#include "platform/Forms.h"

namespace platform {

Context::Context(MessageLoop& loop, const QString& title, SystemServices system)
    : loop(loop), system(std::move(system)) {
  boxes.SetTitle(title);
}

void Context::Guarded(const std::function<void()>& handler) {
  if (!handler) return;
  QString message;
  try {
    handler();
    return;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = QString::fromLocal8Bit(e.what());
  }
  ShowError(std::move(message));
}

void Context::ShowError(QString message) {
  if (!message.isEmpty() && message.back() > QChar(u'.')) message += u'.';
  boxes.ShowError(message);
}

int Context::Run(Form& main) {
  if (terminated_) return 0;
  if (!main.isVisible()) main.show();
  QApplication::exec();
  return 0;
}

void Context::Terminate() {
  terminated_ = true;
  // exit(), not quit(): it also ends the loops of open modal boxes, and it
  // works before the main loop has started.
  QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- Timer

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    Schedule();
  } else if (pending_ != 0) {
    context_.loop.StopTimer(pending_);
    pending_ = 0;
  }
}

void Timer::Schedule() {
  pending_ = context_.loop.StartTimer(interval_, [this] {
    pending_ = 0;
    // The next tick is set before this one runs, so a handler that waits
    // does not stretch the period; a tick due while the thread is busy
    // comes once, late, and is not made up.
    Schedule();
    context_.Guarded(OnTimer);
  });
}

}  // namespace platform
