// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QSettings>
#include <QStyleFactory>
#include <QTimer>
#include <memory>

#include "app/DisplayCheck.h"
#include "app/MainWindow.h"
#include "app/Options.h"
#include "app/Recorder.h"
#include "app/SetPointMemory.h"
#include "app/SettingsFile.h"
#include "app/StatusReport.h"
#include "app/WindowAlarms.h"
#include "app/alarms/AlarmService.h"
#include "platform/Context.h"
#include "platform/Signals.h"
#include "quorvin_version.h"
#include "record/RecordWriter.h"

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
  // the alarms' and an earlier version's set point below.
  app::ReadableSettings settingsFiles;
  const app::Settings settings = app::LoadSettings(parsed.options, {}, &settingsFiles);

  platform::SystemClock clock;
  platform::Context context(clock, QStringLiteral("Quorvin"));

  // The record and the status files are written by the one copy that holds
  // the record's lock. A failure to write the record shows one error box,
  // once the link is free, and the program goes on.
  RecordClock recordClock(clock);
  MainWindow* shown = nullptr;
  record::WriterHooks hooks;
  hooks.failure = [&](const QString& message) {
    if (shown == nullptr) return;
    MainWindow* window = shown;
    QTimer::singleShot(0, window, [window, message] {
      window->Panel().Gate().WhenIdle(
          [window, message] { window->Services().boxes.ShowError(message); });
    });
  };
  record::RecordWriter writer(
      {settings.recordFolder, settings.lockPath, settings.daysKept, settings.record}, recordClock,
      hooks);
  writer.Start();

  MainWindow window(context);
  window.SetRecordFolder(settings.recordFolder);
  window.SetTitleSuffix(module.TitleSuffix());
  window.Picture().SetName(module.FileName(QString::fromLatin1(kPictureName)));
  shown = &window;
  Recorder recorder(writer);
  window.Panel().Protocol().AddListener(&recorder);
  std::unique_ptr<StatusReport> status;
  if (writer.HoldsLock()) {
    status = std::make_unique<StatusReport>(
        settings.statusFolder,
        status::FileNames{module.FileName(QString::fromLatin1(status::kJsonFileName)),
                          module.FileName(QString::fromLatin1(status::kPrometheusFileName))},
        module.simulated);
    status->WatchRecord([&writer] { return writer.Failure(); });
    status->SetUnreadableSettings(settings.unreadableFiles);
    window.Panel().Protocol().AddListener(status.get());
    status->Started(clock.WallTimeMs());
  }
  recorder.Started();
  // The start-up sends the set point last sent to this module, kept in the
  // state file (an earlier version's, in the settings file, is only read).
  // The simulated module keeps its own, and never takes the real one's.
  QSettings& store = settingsFiles.Store();
  SetPointMemory setPoint(app::StateFilePath(module), module.simulated ? nullptr : &store,
                          QString::fromLatin1(kModuleSerialNumber));
  setPoint.Restore(window);
  window.Panel().Protocol().AddListener(&setPoint);

  // The alarms: off without settings. Bad values are said once, as the
  // record's are; the keys the dialog changes go into the user's file, the
  // rest of it kept as it is.
  const alarms::ParsedAlarmSettings alarmSettings = alarms::ReadAlarmSettings(store);
  for (const QString& message : alarmSettings.messages) app::ToStandardError(message);
  // A command runs as the file reads it; a line that reads otherwise than
  // it looks (a ';' taken for a comment, quotes taken away) is said.
  if (const auto misread =
          app::MisreadValue(app::SettingsFilePaths(), QLatin1String(alarms::kSettingsGroup),
                            QStringLiteral("command"), alarmSettings.settings.command))
    app::ToStandardError(*misread);
  alarms::AlarmService alarmService(
      alarmSettings.settings, [] { return QDBusConnection::sessionBus(); },
      [&clock] { return clock.WallTimeMs(); }, app::ToStandardError,
      QStringLiteral(QUORVIN_APP_ID));
  WindowAlarms windowAlarms(
      window, alarmService.Engine(),
      AlarmSettingsKeeper(
          app::SettingsFilePaths().value(0), alarmSettings.settings,
          [&alarmService](const alarms::AlarmSettings& edited) { alarmService.Apply(edited); }));
  // Each raise, clear and acknowledgement is a row of the record, and the
  // status files list the active alarms.
  alarmService.Engine().AddListener(&recorder);
  if (status) alarmService.Engine().AddListener(status.get());

  // Ctrl-C closes the window as the close box does: the module gets its
  // stop frames.
  platform::OnTerminationRequest([&window] { window.close(); });
  window.Create();
  const int exitCode = context.Run(window);
  alarmService.Engine().RemoveListener(&recorder);
  if (status) alarmService.Engine().RemoveListener(status.get());
  window.Panel().Protocol().RemoveListener(&setPoint);
  window.Panel().Protocol().RemoveListener(&recorder);
  if (status) window.Panel().Protocol().RemoveListener(status.get());
  writer.Stop();
  return exitCode;
}
