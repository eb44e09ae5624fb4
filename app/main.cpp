// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "app/MainWindow.h"
#include "platform/Context.h"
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

  platform::SystemClock clock;
  platform::Context context(clock, QStringLiteral("Quorvin"));
  MainWindow window(context);
  // Ctrl-C closes the window as the close box does: the module gets its
  // stop frames.
  platform::OnTerminationRequest([&window] { window.close(); });
  window.Create();
  return context.Run(window);
}
