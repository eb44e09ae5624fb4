// One run of Quorvin: the front panel with its window, and every listener
// on the controller and on the alarms, built from the settings in the order
// a reading flows: the module (front panel and window), the record's rows,
// the status files, the set point kept for the next start, the alarms and
// what the window shows of them. main() builds one from the command line
// and runs it; the tests build the same.
//
// Everything runs on the window thread. The settings files are read before
// (options/Options.h); the record and the status files are written only by the
// copy that holds the record's lock.
#ifndef QUORVIN_APP_PROGRAM_H
#define QUORVIN_APP_PROGRAM_H

#include <QPointer>
#include <memory>

#include "alarms/AlarmFeed.h"
#include "app/CloseQuestion.h"
#include "app/MainWindow.h"
#include "app/WindowAlarms.h"
#include "app/WindowNote.h"
#include "controlsocket/Server.h"
#include "notify/AlarmService.h"
#include "options/Options.h"
#include "outputs/Recorder.h"
#include "outputs/SetPointMemory.h"
#include "outputs/StatusReport.h"
#include "platform/Context.h"
#include "platform/FileLock.h"
#include "record/RecordWriter.h"
#include "session/ControlPanel.h"
#include "session/ProgramRun.h"
#include "session/SetQueue.h"
#include "session/SocketFeed.h"

namespace options {
class ReadableSettings;
}
namespace session {
class MqttFeed;
class InfluxFeed;
}  // namespace session

namespace app {

class ProgramsDialog;

class Program {
 public:
  // Builds everything and starts the record's writer; nothing talks to the
  // module before Run. `settingsFiles` is the store the settings were read
  // from (the alarms' settings and an earlier version's set point are read
  // from it here). `alarmBus`: the desktop's bus, asked for only when
  // notifications are on. The context, its clock and the store must outlive
  // the program.
  Program(platform::Context& context, const options::Settings& settings,
          options::ReadableSettings& settingsFiles, const options::ModuleProfile& module,
          notify::AlarmService::BusSource alarmBus);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Creates the window: the connection and, unless in demo mode, the
  // start-up run in it (they wait). Call once.
  void Start();
  // Start, then handles messages until the program ends. Returns the exit
  // code, 0.
  int Run();
  // Puts the alarm and record settings of `settings` (read again, with the
  // command line over them) and `files` in force: a service's SIGHUP. Bad
  // values were said by whoever read them; the alarms' are said here, as at
  // start. The record's days kept and on/off change now; its folder at the
  // next start, which is said.
  void Reload(const options::Settings& settings, options::ReadableSettings& files);

  MainWindow& Window() { return *window_; }
  panel::FrontPanel& Panel() { return window_->Panel(); }
  notify::AlarmService& Alarms() { return *alarmService_; }
  // Null when another copy holds the record's lock.
  outputs::StatusReport* Status() { return status_.get(); }
  // Null when no control socket listens.
  controlsocket::Server* ControlServer() { return control_.get(); }
  // What the control socket drives; null when no socket listens.
  session::ControlPanel* Control() { return controlPanel_.get(); }
  WindowNote& Notes() { return *windowNote_; }
  // The one queue of the module's Sets, every asker's.
  session::SetQueue& Sets() { return *sets_; }
  // The stop frames, then the program ends: the one way to stop.
  void Stop();
  // The set-point programs; null in a copy kept off its module.
  session::ProgramRun* Programs() { return programRun_.get(); }

 private:
  // The control socket at `settings.controlSocket`, for the program that
  // holds its module: a service's open to its group, a desktop run's to
  // its user alone. Said on standard error when it cannot listen.
  void StartControl(const options::Settings& settings);
  // MQTT ([mqtt], docs/mqtt.md) for the program that holds its module and
  // writes its status files; bad settings are said on standard error.
  void StartMqtt(QSettings& store, const options::ModuleProfile& module);
  void StopMqtt();
  // The record's rows into InfluxDB, for the copy that holds the record.
  void StartInflux(QSettings& store, const options::ModuleProfile& module);
  void StopInflux();
  // The set-point programs: the runner over the Set queue, its rows, the
  // saved program of the last run resumed or aborted.
  void StartPrograms(options::ReadableSettings& settingsFiles,
                     const options::ModuleProfile& module);
  // The context menu's "Programs...": the one Programs dialog, opened.
  void OpenProgramsDialog();
  // A note in the record from `source`: "" when written, else why not.
  QString WriteNote(const QString& text, const QString& source, QString* written);

  platform::Context& context_;
  outputs::LoopWallClock recordClock_;
  // What only the module's holder runs (the list of running modules, the
  // programs, the socket, MQTT): at once, or once a lock held by another at
  // the start is taken.
  void StartHolding();

  std::unique_ptr<platform::FileLock> moduleLock_;  // held for the program's life
  // What StartHolding needs after the constructor.
  struct HoldingInputs {
    options::Settings settings;
    options::ReadableSettings* settingsFiles = nullptr;
    options::ModuleProfile module;
  };
  HoldingInputs holding_;
  QString listedIn_;  // the status folder whose modules.json lists this program
  std::unique_ptr<record::RecordWriter> writer_;
  bool recording_ = false;  // the record is on, and this copy writes it
  bool service_ = false;    // --service
  QString moduleGroup_;     // a named module's settings group, else empty
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<outputs::Recorder> recorder_;
  std::unique_ptr<outputs::StatusReport> status_;
  std::unique_ptr<outputs::SetPointMemory> setPoint_;
  std::unique_ptr<notify::AlarmService> alarmService_;
  std::unique_ptr<alarms::AlarmFeed> alarmFeed_;
  std::unique_ptr<WindowAlarms> windowAlarms_;
  std::unique_ptr<WindowNote> windowNote_;
  std::unique_ptr<session::SetQueue> sets_;
  std::unique_ptr<session::ControlPanel> controlPanel_;
  std::unique_ptr<controlsocket::Server> control_;
  std::unique_ptr<session::SocketFeed> socketFeed_;  // what the socket hears of the module
  std::unique_ptr<session::MqttFeed> mqtt_;
  std::unique_ptr<session::InfluxFeed> influx_;
  std::unique_ptr<session::ProgramRun> programRun_;
  QPointer<ProgramsDialog> programsDialog_;
  std::unique_ptr<CloseQuestion> closeQuestion_;
};

}  // namespace app

#endif
