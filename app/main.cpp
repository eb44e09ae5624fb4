// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QStyleFactory>

#include "app/DisplayCheck.h"
#include "app/Options.h"
#include "app/Program.h"
#include "app/SettingsFile.h"
#include "platform/Context.h"
#include "platform/Signals.h"
#include "quorvin_version.h"

int main(int argc, char** argv) {
  const QString version = QStringLiteral(QUORVIN_VERSION);
  // --help and --version answer, and a missing display is said, before Qt
  // would look for one (and abort without it).
  app::SetIdentity(version);
  // The real module, or the simulated one: every file below is named for it.
  const app::ModuleProfile module = app::ModuleFromEnvironment();
  const app::ParsedCommandLine parsed =
      app::ParseCommandLine(app::ArgumentsOf(argc, argv), version, module);
  if (parsed.exitStatus) return app::Answer(parsed);
  const app::DisplayCheck display = app::CheckDisplay(parsed.options);
  if (!display.available) return app::NoDisplay(display);

  QApplication qt(argc, argv);
  // The menu entry and its icon, once installed.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVIN_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvin")));
  // One look on every desktop, as the layout was drawn for it.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The settings files, read once: the record's and status settings here,
  // the alarms' and an earlier version's set point by the program.
  app::ReadableSettings settingsFiles;
  const app::Settings settings = app::LoadSettings(parsed.options, {}, &settingsFiles);

  platform::SystemClock clock;
  platform::Context context(clock, QStringLiteral("Quorvin"));
  Program program(context, settings, settingsFiles, module,
                  [] { return QDBusConnection::sessionBus(); });
  // Ctrl-C closes the window as the close box does: the module gets its
  // stop frames.
  platform::OnTerminationRequest([&program] { program.Window().close(); });
  const int exitCode = program.Run();
  return exitCode;
}
