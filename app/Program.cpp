#include "app/Program.h"

#include <QTimer>

#include "app/SettingsFile.h"
#include "controller/Controller.h"
#include "quorvin_version.h"

Program::Program(platform::Context& context, const app::Settings& settings,
                 app::ReadableSettings& settingsFiles, const app::ModuleProfile& module,
                 alarms::AlarmService::BusSource alarmBus)
    : context_(context), recordClock_(context.clock) {
  // The record: a failure to write it shows one error box, once the link is
  // free, and the program goes on.
  record::WriterHooks hooks;
  hooks.failure = [this](const QString& message) {
    if (!window_) return;
    MainWindow* window = window_.get();
    QTimer::singleShot(0, window, [window, message] {
      window->Panel().WhenIdle([window, message] { window->Services().boxes.ShowError(message); });
    });
  };
  writer_ = std::make_unique<record::RecordWriter>(
      record::WriterSettings{settings.recordFolder, settings.lockPath, settings.daysKept,
                             settings.record},
      recordClock_, hooks);
  writer_->Start();

  // The module: the front panel and its window, which hears it first.
  window_ = std::make_unique<MainWindow>(context);
  window_->SetRecordFolder(settings.recordFolder);
  window_->SetTitleSuffix(module.TitleSuffix());
  window_->PictureWriter().SetName(module.FileName(QString::fromLatin1(kPictureName)));
  Controller& controller = window_->Panel().Protocol();

  // The record's rows and, for the copy that holds the record's lock, the
  // status files.
  recorder_ = std::make_unique<Recorder>(*writer_);
  controller.AddListener(recorder_.get());
  if (writer_->HoldsLock()) {
    status_ = std::make_unique<StatusReport>(
        settings.statusFolder,
        status::FileNames{module.FileName(QString::fromLatin1(status::kJsonFileName)),
                          module.FileName(QString::fromLatin1(status::kPrometheusFileName))},
        module.simulated);
    record::RecordWriter* writer = writer_.get();
    status_->WatchRecord([writer] { return writer->Failure(); });
    status_->SetUnreadableSettings(settings.unreadableFiles);
    controller.AddListener(status_.get());
    status_->Started(context.clock.WallTimeMs());
  }
  recorder_->Started();

  // The set point for the next start: the start-up sends the one last sent
  // to this module, kept in the state file (an earlier version's, in the
  // settings file, is only read). The simulated module keeps its own, and
  // never takes the real one's.
  QSettings& store = settingsFiles.Store();
  setPoint_ = std::make_unique<SetPointMemory>(app::StateFilePath(module),
                                               module.simulated ? nullptr : &store,
                                               QString::fromLatin1(kModuleSerialNumber));
  setPoint_->Restore(*window_);
  controller.AddListener(setPoint_.get());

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
  platform::Clock& clock = context.clock;
  alarmService_ = std::make_unique<alarms::AlarmService>(
      alarmSettings.settings, std::move(alarmBus), [&clock] { return clock.WallTimeMs(); },
      app::ToStandardError, QStringLiteral(QUORVIN_APP_ID));
  alarms::AlarmService* service = alarmService_.get();
  windowAlarms_ = std::make_unique<WindowAlarms>(
      *window_, alarmService_->Engine(),
      AlarmSettingsKeeper(
          app::SettingsFilePaths().value(0), alarmSettings.settings,
          [service](const alarms::AlarmSettings& edited) { service->Apply(edited); }));
  // Each raise, clear and acknowledgement is a row of the record, and the
  // status files list the active alarms.
  alarmService_->Engine().AddListener(recorder_.get());
  if (status_) {
    const alarms::AlarmEngine& engine = alarmService_->Engine();
    status_->HearAlarms([&engine] { return engine.Active(); });
    alarmService_->Engine().AddListener(status_.get());
  }
}

Program::~Program() {
  alarmService_->Engine().RemoveListener(recorder_.get());
  if (status_) alarmService_->Engine().RemoveListener(status_.get());
  Controller& controller = window_->Panel().Protocol();
  controller.RemoveListener(setPoint_.get());
  controller.RemoveListener(recorder_.get());
  if (status_) controller.RemoveListener(status_.get());
  writer_->Stop();
}

void Program::Start() {
  window_->Create();
}

int Program::Run() {
  Start();
  return context_.Run(*window_);
}
