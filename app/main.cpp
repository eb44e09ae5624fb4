// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

#include "app/ControlPanel.h"
#include "app/ModuleListing.h"
#include "app/Program.h"
#include "options/DisplayCheck.h"
#include "options/Options.h"
#include "options/SettingsFile.h"
#include "platform/Context.h"
#include "platform/ServiceManager.h"
#include "platform/Signals.h"
#include "quorvin_version.h"

int main(int argc, char** argv) {
  const QString version = QStringLiteral(QUORVIN_VERSION);
  // --help and --version answer, and a missing display is said, before Qt
  // would look for one (and abort without it).
  options::SetIdentity(version);
  // The real module, or the simulated one: every file below is named for it.
  const options::ModuleProfile module = options::ModuleFromEnvironment();
  const options::ParsedCommandLine parsed =
      options::ParseCommandLine(options::ArgumentsOf(argc, argv), version, module);
  if (parsed.exitStatus) return options::Answer(parsed);
  if (parsed.options.listModules) {
    // No window and no display: the settings name the modules, the driver
    // lists the bridges, and none is opened.
    QCoreApplication core(argc, argv);
    options::ReadableSettings files;
    for (const QString& line : app::ModuleListing(files.Store(), module))
      std::printf("%s\n", line.toLocal8Bit().constData());
    return 0;
  }
  const bool service = parsed.options.service;
  if (service) {
    // No display: the window is drawn off screen, the picture the same
    // bytes as on a desktop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    const options::DisplayCheck display = options::CheckDisplay(parsed.options);
    if (!display.available) return options::NoDisplay(display);
  }

  QApplication qt(argc, argv);
  // The menu entry and its icon, once installed.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVIN_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvin")));
  // One look on every desktop, as the layout was drawn for it.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The settings files, read once: the record's and status settings here,
  // the alarms' and an earlier version's set point by the program.
  options::ReadableSettings settingsFiles;
  options::Settings settings = options::LoadSettings(parsed.options, {}, &settingsFiles);
  settings.controlSocket = app::ControlSocketPath(settings.module, settings.service);
  if (!settings.refusal.isEmpty()) {
    options::ToStandardError(settings.refusal);
    return options::kExitUsage;
  }

  platform::SystemMessageLoop clock;
  platform::Context context(clock, QStringLiteral("Quorvin"));
  if (service) {
    // No box waits for a click nobody can give: each is one line in the
    // journal, with its priority, and the program goes on at once.
    context.boxes.SetHook([](platform::BoxKind kind, const QString&, const QString& text) {
      QString line = text;
      line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
      platform::LogWithPriority(kind == platform::BoxKind::Error ? platform::LogPriority::Error
                                                                 : platform::LogPriority::Warning,
                                line.simplified());
    });
  } else {
    context.boxes.SetLog(options::ToStandardError);
  }
  app::Program program(context, settings, settingsFiles, settings.module,
                       [] { return QDBusConnection::sessionBus(); });
  // Ctrl-C and SIGTERM close the window as the close box does: the module
  // gets its stop frames. A service's SIGHUP reads its settings again.
  platform::OnTerminationRequest([&program] { program.Window().close(); },
                                 service ? std::function<void()>([&program] {
                                   platform::NotifyReloading();
                                   program.Reload();
                                   platform::NotifyReady();
                                 })
                                         : std::function<void()>());
  if (service) {
    // Ready once it runs and looks for its module (the start-up below, or
    // the looking again), plugged in or not; the watchdog hears from the
    // message loop itself.
    QTimer::singleShot(0, [] { platform::NotifyReady(); });
    if (const uint32_t period = platform::WatchdogPeriodMs()) {
      auto* watchdog = new QTimer(&qt);
      QObject::connect(watchdog, &QTimer::timeout, [] { platform::NotifyWatchdog(); });
      watchdog->start(int(period));
    }
  }
  const int exitCode = program.Run();
  return exitCode;
}
