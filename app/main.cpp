// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "app/Quorvinunit.h"
#include "platform/Forms.h"
#include "platform/Signals.h"
#include "quorvin_version.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvin"));
  QApplication::setApplicationVersion(QStringLiteral(QUORVIN_VERSION));
  // The menu entry and its icon, once installed.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVIN_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvin")));
  // One look on every desktop, as the layout was drawn for it.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  platform::Application()->SetTitle(QStringLiteral("Quorvin"));
  TForm1 form;
  Form1 = &form;
  // Ctrl-C closes the window as the close box does: the controller gets its
  // stop frames.
  platform::OnTerminationRequest([&form] { form.close(); });
  form.Create();
  platform::Application()->Run(form);
  Form1 = nullptr;
  return 0;
}
