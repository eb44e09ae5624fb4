#include "platform/Context.h"

#include <QApplication>

#include "platform/Forms.h"
#include "platform/Errors.h"

namespace platform {

Context::Context(Clock& clock, const QString& title, SystemServices system)
    : clock(clock), system(std::move(system)) {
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

}  // namespace platform
