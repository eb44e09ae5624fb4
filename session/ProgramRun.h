// Set-point programs in a module's session: the runner (programs/Runner.h)
// fed with the controller's readings, its set points asked of the module's
// Set queue as "program:NAME" with their step (withdrawn when it pauses or
// ends; its end's or abort's set point first), a Set from any other asker
// pausing it, its guard raised in the alarm engine, and what it does told
// to the record, a title and the operator through hooks: it knows no
// window.
//
// Everything runs on the thread of the module's message loop.
#ifndef QUORVIN_SESSION_PROGRAMRUN_H
#define QUORVIN_SESSION_PROGRAMRUN_H

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "alarms/AlarmEngine.h"
#include "controller/Events.h"
#include "controlsocket/Panel.h"
#include "outputs/Recorder.h"
#include "outputs/StatusFiles.h"
#include "platform/MessageLoop.h"
#include "programs/Runner.h"
#include "record/RecordFormat.h"
#include "session/SetQueue.h"

namespace session {

class ProgramRun : public controller::ControllerListener {
 public:
  // Sensor 1 and the plan at one reading of the program loaded.
  struct Sample {
    int64_t wallMs = 0;
    std::optional<double> celsius;
    std::optional<double> plannedC;
  };

  struct Hooks {
    // The stop frames, the program's close (a program's Stop action).
    std::function<void()> stop;
    // The program loaded and its step, for a title ("NAME step 2/3",
    // "... paused"); empty: none.
    std::function<void(const QString& text)> showProgram;
    // Everything the runner tells (for the record's rows and the status),
    // with who asked for it: the asker of the command or Set during which
    // the runner told it ("window", "quorvinctl:USER", ...), empty for what
    // the program decided itself.
    std::function<void(const programs::Event& event, const QString& source)> told;
    // One sentence for the operator (a program not resumed, a state that
    // cannot be saved).
    std::function<void(const QString& text)> tellOperator;
    // The alarms' settings in force (for the band, the guard's hold time
    // and the limit temperatures).
    std::function<alarms::AlarmSettings()> alarmSettings;
  };

  // `folders`: where programs are looked for (programs::ProgramFolders()).
  // `statePath`: where the running program's state is saved. The Set
  // queue, the loop and the engine must outlive the run.
  ProgramRun(SetQueue& sets, platform::MessageLoop& loop, alarms::AlarmEngine& engine,
             QStringList folders, QString statePath, int64_t resumeWithinMs, Hooks hooks);
  ~ProgramRun() override;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // A program saved by the run before this one: resumed or aborted by the
  // runner's rules. Call once, before the module starts.
  void Restore();

  // The operator's commands (the window's dialog, the control socket).
  // Each returns "" when done, else one sentence on why not.
  // `source` is who asks, for the record's rows (the window's dialog by
  // default).
  QString Start(const QString& name, const QString& source = QString(record::kSourceWindow));
  QString Pause(const QString& source = QString(record::kSourceWindow));
  QString Resume(const QString& source = QString(record::kSourceWindow));
  QString Next(const QString& source = QString(record::kSourceWindow));
  QString Stop(const QString& source = QString(record::kSourceWindow));

  // The control socket's program request (docs/control-socket.md): list,
  // start NAME, pause, resume, next, stop, status.
  controlsocket::ProgramReply Control(const QString& action, const QString& name,
                                      const QString& source);

  // The programs found, by name.
  std::vector<programs::Found> List() const;
  // A program's plan by name, or its file's fault.
  programs::Parsed Load(const QString& name) const;
  programs::RunnerStatus Status() { return runner_->Status(); }
  // One sentence on the program that runs or is paused, for a person
  // (empty when none): its name, step and state.
  QString ActiveText();
  // Quorvin closes: a program that runs or is paused has its state saved
  // and a program_pause row saying so, whoever closed it.
  void Closing();
  // The program loaded as the status files give it; none when none is.
  std::optional<outputs::ProgramState> StatusFileState();
  const QStringList& Folders() const { return folders_; }
  // The readings and plan since the program loaded started (at most
  // kMaxSamples, the oldest dropped first).
  const std::vector<Sample>& Samples() const { return samples_; }
  static constexpr size_t kMaxSamples = 4000;

  void OnReading(const controller::SensorReading& reading) override;
  void OnLimits(const controller::ModuleLimits& limits, int64_t wallMs) override;
  void OnModuleLost(int64_t wallMs) override;
  void OnModuleBack(int64_t wallMs) override;

  // The record's source of a program's Set commands: "program:NAME".
  static QString SourceOf(const QString& program);

 private:
  class Host;
  void Tick();
  // The alarms' band and hold time as they stand now.
  void TakeSettings();
  void Told(const programs::Event& event);
  // Who asks for what the runner does while `body` runs.
  template <typename Body>
  auto Asked(const QString& source, Body body) {
    struct Asker {
      QString& asker;
      ~Asker() { asker.clear(); }
    } asker{asker_};
    asker_ = source;
    return body();
  }
  void ShowTitle();

  SetQueue& sets_;
  platform::MessageLoop& loop_;
  alarms::AlarmEngine& engine_;
  QStringList folders_;
  Hooks hooks_;
  int64_t resumeWithinMs_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<programs::Runner> runner_;
  platform::MessageLoop::TimerId timer_ = 0;
  std::vector<Sample> samples_;
  // Answers of the Set queue that come after the run has gone find this
  // empty.
  std::shared_ptr<ProgramRun*> self_;
  QString asker_;  // of the command or Set running; empty: none
};

// A program's event as a row of the record (record/RecordFormat.h's
// program rows); Waiting, the guard (an alarm row of its own) and a failed
// save have none.
// `source`: who asked for it (empty: the program itself).
void RecordProgramEvent(outputs::Recorder& recorder, const programs::Event& event,
                        const QString& source);

}  // namespace session

#endif
