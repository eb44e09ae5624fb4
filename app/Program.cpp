#include "app/Program.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include "app/ProgramsDialog.h"
#include "controller/Controller.h"
#include "influx/Settings.h"
#include "mqtt/Settings.h"
#include "options/SettingsFile.h"
#include "outputs/ModuleList.h"
#include "platform/Texts.h"
#include "programs/Settings.h"
#include "quorvin_version.h"
#include "record/RecentRows.h"
#include "session/InfluxFeed.h"
#include "session/MqttFeed.h"

namespace app {

namespace {

QString UserName() {
  const passwd* user = getpwuid(geteuid());
  return user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString::number(geteuid());
}

// What the module's lock says of its holder, for the box of a program that
// finds it held. A service's names its unit and quorvinctl, the way to
// reach it.
QString HolderText(const options::ModuleProfile& module, int64_t nowMs, bool service) {
  const QString since =
      QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  if (service) {
    const QString unit = module.Named() ? QStringLiteral("quorvin@%1.service").arg(module.name)
                                        : QStringLiteral("quorvin.service");
    return QStringLiteral(
               "the Quorvin service %1 (module %2, process %3, user %4, since %5; drive it "
               "with quorvinctl%6, or stop it with systemctl stop %1)")
        .arg(unit, module.Label(), QString::number(getpid()), UserName(), since,
             module.Named() ? QStringLiteral(" --module ") + module.name : QString());
  }
  return QStringLiteral("Quorvin (module %1, process %2, user %3, since %4)")
      .arg(module.Label(), QString::number(getpid()), UserName(), since);
}

// How often a service looks for a module that is not there, or asks one
// that did not answer.
constexpr uint32_t kLookAgainMs = 5000;

outputs::ModuleEntry ListEntry(const options::ModuleProfile& module, int64_t nowMs) {
  outputs::ModuleEntry entry;
  entry.module = module.Label();
  entry.serial =
      module.Named() ? module.serial : QString::fromLatin1(controller::kModuleSerialNumber);
  entry.port = module.port;
  entry.simulated = module.simulated;
  entry.picture = module.FileName(QString::fromLatin1(outputs::kPictureName));
  entry.status = module.FileName(QString::fromLatin1(outputs::kJsonFileName));
  entry.prometheus = module.FileName(QString::fromLatin1(outputs::kPrometheusFileName));
  entry.pid = getpid();
  entry.user = UserName();
  entry.since = QDateTime::fromMSecsSinceEpoch(nowMs);
  return entry;
}

// The module's name in what other programs read of it (MQTT's topics,
// InfluxDB's tags, the spool's folder). The simulated module has names of
// its own, as its files do, so that it is never taken for the real one.
QString OutputLabel(const options::ModuleProfile& module) {
  if (!module.simulated) return module.Label();
  return module.Named() ? QStringLiteral("sim-") + module.name : QStringLiteral("sim");
}

}  // namespace

Program::Program(platform::Context& context, const options::Settings& settings,
                 options::ReadableSettings& settingsFiles, const options::ModuleProfile& module,
                 notify::AlarmService::BusSource alarmBus)
    : context_(context), recordClock_(context.loop) {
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
                             settings.record, settings.groupReadable ? 0750u : 0700u},
      recordClock_, hooks);
  writer_->Start();

  // The module's lock: one program a module, whatever user runs it. A
  // module held elsewhere is not opened, and the box names the holder, in
  // its own words as data; a service takes it as soon as it is free. A lock
  // that cannot be made or used is said, and the program goes on without
  // it (the bridge itself opens for one program only).
  holding_ = {settings, &settingsFiles, module};
  controller::ModuleAddress address{
      module.name, module.serial, module.port, module.portsOfOthers, {}, {}};
  if (!settings.moduleLockPath.isEmpty()) {
    moduleLock_ = std::make_unique<platform::FileLock>(settings.moduleLockPath,
                                                       platform::FileLock::Kind::Group);
    const QString holder = HolderText(module, context.loop.WallTimeMs(), settings.service);
    const auto take = [this, holder] {
      const platform::FileLock::State state = moduleLock_->Take(holder);
      if (state == platform::FileLock::State::Taken)
        return platform::HolderQuoted(moduleLock_->HeldBy());
      if (state == platform::FileLock::State::Failed)
        options::ToStandardError(
            QStringLiteral("the module's lock: %1; going on without it").arg(moduleLock_->Error()));
      return QString();
    };
    address.heldBy = take();
    if (!address.heldBy.isEmpty())
      address.takeLock = [this, take] {
        const QString heldBy = take();
        if (heldBy.isEmpty()) StartHolding();
        return heldBy;
      };
  }

  // The module: the front panel and its window, which hears it first.
  window_ = std::make_unique<MainWindow>(context, address);
  window_->SetRecordFolder(settings.recordFolder);
  window_->SetTitleSuffix(module.TitleSuffix());
  window_->SetModule(module.name, module.place);
  if (settings.service) window_->Panel().LookAgainEvery(kLookAgainMs);
  window_->PictureWriter().SetName(module.FileName(QString::fromLatin1(outputs::kPictureName)));
  controller::Controller& controller = window_->Panel().Controller();

  // The record's rows and, for the copy that holds the record's lock, the
  // status files.
  recorder_ = std::make_unique<outputs::Recorder>(*writer_);
  controller.AddListener(recorder_.get());
  if (writer_->HoldsLock()) {
    status_ = std::make_unique<outputs::StatusReport>(
        settings.statusFolder,
        outputs::FileNames{module.FileName(QString::fromLatin1(outputs::kJsonFileName)),
                           module.FileName(QString::fromLatin1(outputs::kPrometheusFileName))},
        module.simulated, module.name);
    record::RecordWriter* writer = writer_.get();
    status_->WatchRecord([writer] { return writer->Failure(); });
    status_->SetUnreadableSettings(settings.unreadableFiles);
    controller.AddListener(status_.get());
    status_->Started(context.loop.WallTimeMs());
  }
  if (writer_->HoldsLock()) StartInflux(settingsFiles.Store(), module);
  recorder_->Started();

  // The set point for the next start: the start-up sends the one last sent
  // to this module, kept in the state file (an earlier version's, in the
  // settings file, is only read). The simulated module keeps its own, and
  // never takes the real one's.
  QSettings& store = settingsFiles.Store();
  // A named module keeps its own under its name, never another module's
  // value, even one with the same serial number.
  setPoint_ = std::make_unique<outputs::SetPointMemory>(
      options::StateFilePath(module), module.simulated || module.Named() ? nullptr : &store,
      module.Named() ? options::ModuleGroup(module.name)
                     : QString::fromLatin1(controller::kModuleSerialNumber));
  // The set point kept goes into the box before the start-up sends the
  // box's value; with none kept, the box stays as the layout has it.
  if (const std::optional<double> celsius = setPoint_->Stored())
    window_->setPointBox->setText(platform::FormatFixed1(*celsius));
  controller.AddListener(setPoint_.get());

  // The alarms: off without settings. Bad values are said once, as the
  // record's are; the keys the dialog changes go into the user's file, the
  // rest of it kept as it is.
  // A named module's group overrides the common [alarms] key by key.
  const QString moduleGroup = module.Named() ? options::ModuleGroup(module.name) : QString();
  moduleGroup_ = moduleGroup;
  service_ = settings.service;
  alarms::ParsedAlarmSettings alarmSettings = alarms::ReadAlarmSettings(store, moduleGroup);
  // A service has no desktop to notify.
  if (service_) alarmSettings.settings.notify = false;
  for (const QString& message : alarmSettings.messages) options::ToStandardError(message);
  // A command runs as the file reads it; a line that reads otherwise than
  // it looks (a ';' taken for a comment, quotes taken away) is said.
  if (const auto misread =
          options::MisreadValue(options::SettingsFilePaths(), QLatin1String(alarms::kSettingsGroup),
                                QStringLiteral("command"), alarmSettings.settings.command))
    options::ToStandardError(*misread);
  platform::MessageLoop& loop = context.loop;
  alarmService_ = std::make_unique<notify::AlarmService>(
      alarmSettings.settings, std::move(alarmBus), [&loop] { return loop.WallTimeMs(); },
      options::ToStandardError, QStringLiteral(QUORVIN_APP_ID), module.name);
  notify::AlarmService* service = alarmService_.get();
  // The engine hears the module, window or none.
  alarmFeed_ = std::make_unique<alarms::AlarmFeed>(alarmService_->Engine());
  controller.AddListener(alarmFeed_.get());
  windowAlarms_ = std::make_unique<WindowAlarms>(
      *window_, alarmService_->Engine(),
      AlarmSettingsKeeper(
          options::SettingsFilePaths().value(0), alarmSettings.settings,
          [service](const alarms::AlarmSettings& edited) { service->Apply(edited); }, {},
          moduleGroup));
  // Each raise, clear and acknowledgement is a row of the record, and the
  // status files list the active alarms.
  alarmService_->Engine().AddListener(recorder_.get());
  if (status_) {
    const alarms::AlarmEngine& engine = alarmService_->Engine();
    status_->HearAlarms([&engine] { return engine.Active(); });
    alarmService_->Engine().AddListener(status_.get());
  }

  // The one queue of the module's Sets: the window's button, the socket,
  // the programs and MQTT each ask it with their value and name.
  sets_ = std::make_unique<session::SetQueue>(window_->Panel());
  session::SetQueue* sets = sets_.get();
  window_->AskSet = [sets](panel::FrontPanel::SetDone done) {
    sets->Ask({}, session::SetPolicy::Wait, std::move(done));
  };

  // The window's notes.
  recording_ = settings.record && writer_->HoldsLock();
  windowNote_ = std::make_unique<WindowNote>(*window_, [this](const QString& text) {
    return WriteNote(text, QString(record::kSourceWindow), nullptr);
  });

  if (address.heldBy.isEmpty()) StartHolding();
}

void Program::StartHolding() {
  const options::Settings& settings = holding_.settings;
  const options::ModuleProfile& module = holding_.module;
  // The running modules' list beside the status files, for a web page or a
  // script; only the program that holds its module lists it.
  if (status_) {
    listedIn_ = settings.statusFolder;
    QString why;
    if (!outputs::ListModule(listedIn_, ListEntry(module, context_.loop.WallTimeMs()), &why))
      options::ToStandardError(QStringLiteral("the list of running modules: %1").arg(why));
  }
  // The set-point programs.
  StartPrograms(*holding_.settingsFiles, module);
  // The control socket, once everything it drives is there; a program
  // kept off its module has none (the holder answers on it).
  StartControl(settings);
  StartMqtt(holding_.settingsFiles->Store(), module);
}

void Program::StartMqtt(QSettings& store, const options::ModuleProfile& module) {
  const QString label = OutputLabel(module);
  const QString host = QSysInfo::machineHostName();
  mqtt::ParsedSettings read = mqtt::ReadSettings(store, moduleGroup_, host, label);
  for (const QString& message : read.messages) options::ToStandardError(message);
  if (!read.settings.enabled) return;
  if (!status_) {
    options::ToStandardError(QStringLiteral(
        "mqtt: not publishing: another copy of Quorvin writes this module's status"));
    return;
  }
  session::MqttFeed::Inputs inputs;
  inputs.settings = read.settings;
  if (!inputs.settings.passwordFile.isEmpty()) {
    QString why;
    if (!mqtt::ReadPassword(inputs.settings.passwordFile, &inputs.password, &why)) {
      options::ToStandardError(QStringLiteral("mqtt: not publishing: %1").arg(why));
      return;
    }
  }
  QString node = QStringLiteral("quorvin_%1_%2").arg(host, label);
  node.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
  inputs.device = {node, QStringLiteral("Quorvin %1 on %2").arg(label, host),
                   QStringLiteral("temperature controller module (bridge %1)")
                       .arg(module.Named() ? module.serial
                                           : QString::fromLatin1(controller::kModuleSerialNumber)),
                   QStringLiteral("Quorvin"), QStringLiteral(QUORVIN_VERSION)};
  outputs::StatusReport* status = status_.get();
  inputs.status = [status] { return status->Json(); };
  inputs.log = options::ToStandardError;
  mqtt_ = std::make_unique<session::MqttFeed>(std::move(inputs), *sets_, context_.loop);
  // After the status files' listeners, so that `state` is the object they
  // have just written.
  window_->Panel().Controller().AddListener(mqtt_.get());
  alarmService_->Engine().AddListener(mqtt_.get());
  mqtt_->Start();
}

void Program::StopMqtt() {
  if (!mqtt_) return;
  alarmService_->Engine().RemoveListener(mqtt_.get());
  window_->Panel().Controller().RemoveListener(mqtt_.get());
  mqtt_.reset();
}

void Program::StartInflux(QSettings& store, const options::ModuleProfile& module) {
  const QString label = OutputLabel(module);
  const QString moduleGroup = module.Named() ? options::ModuleGroup(module.name) : QString();
  influx::ParsedSettings read = influx::ReadSettings(
      store, moduleGroup, QSysInfo::machineHostName(), label, module.simulated);
  for (const QString& message : read.messages) options::ToStandardError(message);
  if (!read.settings.enabled) return;
  session::InfluxFeed::Inputs inputs;
  inputs.settings = read.settings;
  for (const auto& [path, secret] :
       {std::pair{read.settings.passwordFile, &inputs.secrets.password},
        std::pair{read.settings.tokenFile, &inputs.secrets.token}}) {
    QString why;
    if (!path.isEmpty() && !influx::ReadSecret(path, secret, &why)) {
      options::ToStandardError(QStringLiteral("influxdb: not writing: %1").arg(why));
      return;
    }
  }
  inputs.spoolFolder =
      QFileInfo(options::StateFilePath(module)).absolutePath() + QStringLiteral("/influx/") + label;
  inputs.log = options::ToStandardError;
  outputs::Recorder* recorder = recorder_.get();
  inputs.droppedRow = [recorder](const QString& text) {
    recorder->OutputRow(QStringLiteral("influx"), QStringLiteral("spool_dropped"), text);
  };
  auto feed = std::make_unique<session::InfluxFeed>(std::move(inputs), context_.loop);
  QString why;
  if (!feed->Start(&why)) {
    options::ToStandardError(QStringLiteral("influxdb: not writing: %1").arg(why));
    return;
  }
  influx_ = std::move(feed);
  session::InfluxFeed* influx = influx_.get();
  writer_->SetRowListener([influx](const record::Row& row) { influx->OnRow(row); });
  if (status_)
    status_->HearDatabase(
        [influx]() -> std::optional<outputs::DatabaseState> { return influx->State(); });
}

void Program::StopInflux() {
  if (!influx_) return;
  writer_->SetRowListener({});
  if (status_) status_->HearDatabase({});
  influx_.reset();
}

void Program::StartControl(const options::Settings& settings) {
  if (settings.controlSocket.isEmpty()) return;
  session::ControlPanel::Hooks hooks;
  if (outputs::StatusReport* status = status_.get())
    hooks.status = [status] { return status->Json(); };
  hooks.note = [this](const QString& text, const QString& source) {
    controlsocket::NoteReply reply;
    reply.why = WriteNote(text, source, &reply.text);
    reply.written = reply.why.isEmpty();
    return reply;
  };
  if (session::ProgramRun* run = programRun_.get())
    hooks.program = [run](const QString& action, const QString& name, const QString& source) {
      return run->Control(action, name, source);
    };
  if (settings.record) {
    // The rows a web page plots: read from the record's folder only when
    // asked, in the socket's turn on the window thread.
    auto recent = std::make_shared<record::RecentRows>(
        settings.recordFolder, [this] { return context_.loop.WallTimeMs(); });
    hooks.rows = [recent](int64_t sinceMs, int limit) {
      controlsocket::RowsReply reply;
      reply.kept = true;
      for (const record::Row& row : recent->Since(sinceMs, static_cast<size_t>(limit), &reply.more))
        reply.rows.append(record::RecentRows::ToJson(row));
      return reply;
    };
  }
  controlPanel_ = std::make_unique<session::ControlPanel>(*sets_, alarmService_->Engine(),
                                                          context_.loop, std::move(hooks));
  control_ = std::make_unique<controlsocket::Server>(context_.loop, *controlPanel_);
  control_->SetLog(options::ToStandardError);
  const QString why = control_->Listen(settings.controlSocket,
                                       settings.service ? controlsocket::Server::Access::Group
                                                        : controlsocket::Server::Access::Owner);
  if (!why.isEmpty()) {
    options::ToStandardError(QStringLiteral("no control socket: %1").arg(why));
    control_.reset();
    controlPanel_.reset();
    return;
  }
  // After the status files' writer: the watchers get the status it wrote.
  socketFeed_ = std::make_unique<session::SocketFeed>(*control_);
  window_->Panel().Controller().AddListener(socketFeed_.get());
  alarmService_->Engine().AddListener(socketFeed_.get());
}

void Program::StartPrograms(options::ReadableSettings& settingsFiles,
                            const options::ModuleProfile& module) {
  // [programs]: how old a saved program may be and still go on after a
  // restart.
  const programs::ParsedSettings read = programs::ReadSettings(settingsFiles.Store());
  for (const QString& message : read.messages) options::ToStandardError(message);
  const int64_t resumeWithinS = read.settings.resumeWithinS;
  // The running program's state beside the module's state file, a file
  // for each module.
  const QString statePath = options::ProgramStatePath(module);
  QDir().mkpath(QFileInfo(statePath).absolutePath());
  if (const QString said = options::TakeEarlierProgramState(module); !said.isEmpty())
    options::ToStandardError(said);

  session::ProgramRun::Hooks hooks;
  outputs::Recorder* recorder = recorder_.get();
  hooks.stop = [this] { Stop(); };
  MainWindow* window = window_.get();
  hooks.showProgram = [window](const QString& text) { window->ShowProgram(text); };
  hooks.told = [this, recorder](const programs::Event& event, const QString& source) {
    if (recording_) session::RecordProgramEvent(*recorder, event, source);
  };
  hooks.tellOperator = [this](const QString& text) {
    options::ToStandardError(text);
    if (service_) return;
    MainWindow* window = window_.get();
    window->Panel().WhenIdle([window, text] { window->Services().boxes.ShowInformation(text); });
  };
  alarms::AlarmEngine& engine = alarmService_->Engine();
  hooks.alarmSettings = [&engine] { return engine.Settings(); };
  programRun_ = std::make_unique<session::ProgramRun>(*sets_, context_.loop, engine,
                                                      programs::ProgramFolders(), statePath,
                                                      resumeWithinS * 1000, std::move(hooks));
  window_->Panel().Controller().AddListener(programRun_.get());
  session::ProgramRun* run = programRun_.get();
  window_->OnProgramsRequested = [this] { OpenProgramsDialog(); };
  // A close, whoever asked for it, records the program's state; the
  // desktop's close asks first while a program runs (a service has no
  // desktop to close it).
  window_->OnClosed = [run] { run->Closing(); };
  if (!service_) {
    closeQuestion_ = std::make_unique<CloseQuestion>(*window_, [run] { return run->ActiveText(); });
    CloseQuestion* question = closeQuestion_.get();
    window_->OnOperatorClose = [question] { return question->Allow(); };
  }
  if (status_) {
    status_->HearProgram([run] { return run->StatusFileState(); });
  }
  programRun_->Restore();
}

QString Program::WriteNote(const QString& text, const QString& source, QString* written) {
  if (!recording_)
    return QStringLiteral("This copy of Quorvin keeps no record: the note was not written.");
  return recorder_->Note(text, source, written);
}

void Program::Reload(const options::Settings& settings, options::ReadableSettings& files) {
  const QString kept = writer_->Apply({settings.recordFolder, settings.lockPath, settings.daysKept,
                                       settings.record, settings.groupReadable ? 0750u : 0700u});
  if (!kept.isEmpty()) options::ToStandardError(kept);
  recording_ = settings.record && writer_->HoldsLock();
  options::ToStandardError(QStringLiteral("the record's settings were read again"));
  alarms::ParsedAlarmSettings read = alarms::ReadAlarmSettings(files.Store(), moduleGroup_);
  for (const QString& message : read.messages) options::ToStandardError(message);
  if (service_) read.settings.notify = false;
  alarmService_->Apply(read.settings);
  options::ToStandardError(QStringLiteral("the alarm settings were read again"));
}

Program::~Program() {
  // The socket first: nothing asks for a Set or a note from here on.
  if (socketFeed_) {
    alarmService_->Engine().RemoveListener(socketFeed_.get());
    window_->Panel().Controller().RemoveListener(socketFeed_.get());
    socketFeed_.reset();
  }
  control_.reset();
  controlPanel_.reset();
  StopMqtt();
  if (status_) status_->HearProgram({});
  if (programRun_) window_->Panel().Controller().RemoveListener(programRun_.get());
  window_->OnProgramsRequested = nullptr;
  delete programsDialog_.data();
  window_->OnOperatorClose = nullptr;
  window_->OnClosed = nullptr;
  closeQuestion_.reset();
  programRun_.reset();
  window_->AskSet = nullptr;
  sets_.reset();
  alarmService_->Engine().RemoveListener(recorder_.get());
  if (status_) alarmService_->Engine().RemoveListener(status_.get());
  controller::Controller& controller = window_->Panel().Controller();
  controller.RemoveListener(alarmFeed_.get());
  controller.RemoveListener(setPoint_.get());
  controller.RemoveListener(recorder_.get());
  if (status_) controller.RemoveListener(status_.get());
  // After the stop's row, before the record closes.
  StopInflux();
  writer_->Stop();
  if (!listedIn_.isEmpty()) {
    QString why;
    if (!outputs::UnlistModule(listedIn_, getpid(), &why))
      options::ToStandardError(QStringLiteral("the list of running modules: %1").arg(why));
  }
}

void Program::Start() {
  window_->Create();
}

void Program::OpenProgramsDialog() {
  if (!programsDialog_) {
    programsDialog_ = new ProgramsDialog(window_.get(), *programRun_);
    programsDialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  programsDialog_->Refresh();
  programsDialog_->show();
  programsDialog_->raise();
  programsDialog_->activateWindow();
}

void Program::Stop() {
  window_->close();
}

int Program::Run() {
  Start();
  return context_.Run(*window_);
}

}  // namespace app
