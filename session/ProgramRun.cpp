/*
 * Runs set-point programs on the module. A Runner does the stepping, driven by a one-second timer,
 * by the controller's readings, limits and loss events, and by actions from the window or the
 * socket. The Host below serves as both its clock and its host, and sends its Sets through the
 * module's Set queue under the source "program:NAME". Events the runner tells come back through
 * Told, which raises or clears the program alarms in the engine, withdraws waiting Sets, passes
 * each event on and refreshes the title. A weak pointer to the run keeps queue answers that come
 * late from reaching it once it is gone.
 */
#include "session/ProgramRun.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "record/RecordFormat.h"

namespace session {

namespace {

// How often the runner looks at its clock: its decisions (a ramp's next
// tenth, a step's end) need no finer time than this.
constexpr uint32_t kTickMs = 1000;

}  // namespace

// The runner's clock and host over the module's loop and Set queue.
class ProgramRun::Host : public programs::RunnerHost, public programs::Clock {
 public:
  // The steady clock is built over the same loop whose wall time WallMs reads.
  explicit Host(ProgramRun& run) : run_(run), steady_(run.loop_) {}

  int64_t MonotonicMs() override { return steady_.SteadyMs(); }
  int64_t WallMs() override { return run_.loop_.WallTimeMs(); }

  // The runner may send only when the queue can reach the module and no Set is under way.
  bool SetFree() override { return run_.sets_.Available() && !run_.sets_.Busy(); }
  void SendSetPoint(const QString& program, int step, double celsius) override {
    // Ordinary and last Sets differ in queue policy and in what the runner hears back: SetDone
    // gets whether it went out and the degrees, LastSetDone whether it went out and why not.
    Ask(program, step, celsius, SetPolicy::Program,
        [](programs::Runner& runner, const panel::SetOutcome& outcome) {
          runner.SetDone(outcome.kind == panel::SetOutcome::Sent, outcome.celsius);
        });
  }
  void SendLastSetPoint(const QString& program, int step, double celsius) override {
    Ask(program, step, celsius, SetPolicy::Last,
        [](programs::Runner& runner, const panel::SetOutcome& outcome) {
          runner.LastSetDone(outcome.kind == panel::SetOutcome::Sent, outcome.why);
        });
  }
  void StopModule() override {
    if (run_.hooks_.stop) run_.hooks_.stop();
  }
  void Tell(const programs::Event& event) override { run_.Told(event); }

 private:
  // The answer is a plain function of the runner, so the callback holds only the weak pointer;
  // once the destructor resets self_, an outcome that arrives later is dropped. The program name
  // and step travel with the Set's asker.
  void Ask(const QString& program, int step, double celsius, SetPolicy policy,
           void (*answer)(programs::Runner&, const panel::SetOutcome&)) {
    const std::weak_ptr<ProgramRun*> self = run_.self_;
    run_.sets_.Ask({SetQueue::TextOf(celsius), {SourceOf(program), program, step}}, policy,
                   [self, answer](const panel::SetOutcome& outcome) {
                     const std::shared_ptr<ProgramRun*> run = self.lock();
                     if (run) answer(*(*run)->runner_, outcome);
                   });
  }

  ProgramRun& run_;
  platform::SteadyClock steady_;
};

// "ramp" becomes "program:ramp"; the ask listener and Withdraw both match on this text, so they
// must agree.
QString ProgramRun::SourceOf(const QString& program) {
  return QStringLiteral("program:") + program;
}

ProgramRun::ProgramRun(SetQueue& sets, platform::MessageLoop& loop, alarms::AlarmEngine& engine,
                       QStringList folders, QString statePath, int64_t resumeWithinMs, Hooks hooks)
    : sets_(sets),
      loop_(loop),
      engine_(engine),
      folders_(std::move(folders)),
      hooks_(std::move(hooks)),
      resumeWithinMs_(resumeWithinMs),
      self_(std::make_shared<ProgramRun*>(this)) {
  // host_ must exist first, since the runner is handed it as both host and clock.
  host_ = std::make_unique<Host>(*this);
  programs::RunnerSettings settings;
  settings.resumeWithinMs = resumeWithinMs;
  runner_ = std::make_unique<programs::Runner>(*host_, *host_, std::move(statePath), settings);
  // A Set from anybody else while a program runs pauses it.
  const std::weak_ptr<ProgramRun*> self = self_;
  // Sets from the running program itself are let through; any other source, an empty one named
  // kSourceWindow, goes through Asked and reaches the runner's OtherSet.
  sets_.AddAskListener([self](const QString& source) {
    const std::shared_ptr<ProgramRun*> run = self.lock();
    if (!run) return;
    const programs::RunnerStatus status = (*run)->runner_->Status();
    if (status.plan && source == SourceOf(status.plan->name)) return;
    ProgramRun* r = *run;
    r->Asked(source.isEmpty() ? QString(record::kSourceWindow) : source,
             [r, &source] { r->runner_->OtherSet(source); });
  });
  // The first tick comes one second after construction; each Tick arms the next.
  timer_ = loop_.StartTimer(kTickMs, [this] { Tick(); });
}

ProgramRun::~ProgramRun() {
  // Reset first, so Set outcomes and ask callbacks arriving during or after teardown find no run.
  self_.reset();
  loop_.StopTimer(timer_);
}

QString ProgramRun::ActiveText() {
  const programs::RunnerStatus status = runner_->Status();
  // Empty when idle or without a plan; otherwise like "the program ramp is PHASE at step 2 of 5",
  // with the time left added when the runner has one.
  if (status.phase == programs::RunnerStatus::Idle || !status.plan) return QString();
  QString text = QStringLiteral("the program %1 is %2 at step %3 of %4")
                     .arg(status.plan->name, programs::PhaseWord(status.phase))
                     .arg(status.step)
                     .arg(status.plan->steps.size());
  if (status.leftMs)
    text += QStringLiteral(", %1 of it left").arg(programs::DurationText(*status.leftMs));
  return text;
}

void ProgramRun::Closing() {
  // Only an active program gets a closing event; it goes straight to the told hook with an empty
  // source, not through Told, so no Set is withdrawn and no title shown. Its name and step come
  // from the status as it stood before the runner's Closing.
  const QString active = ActiveText();
  if (active.isEmpty()) return;
  const programs::RunnerStatus status = runner_->Status();
  runner_->Closing();
  programs::Event event;
  event.kind = programs::Event::Paused;
  event.program = status.plan->name;
  event.step = status.step;
  event.text = QStringLiteral("Quorvin closed: ") + active;
  if (hooks_.told) hooks_.told(event, QString());
}

void ProgramRun::TakeSettings() {
  const alarms::AlarmSettings alarmSettings =
      hooks_.alarmSettings ? hooks_.alarmSettings() : alarms::AlarmSettings{};
  programs::RunnerSettings settings;
  // The program band and guard hold follow the alarm settings; with no hook, AlarmSettings'
  // defaults apply.
  settings.bandC = alarmSettings.bandC;
  settings.guardHoldMs = alarmSettings.holdMs;
  settings.resumeWithinMs = resumeWithinMs_;
  runner_->SetSettings(settings);
}

void ProgramRun::Tick() {
  // Each tick arms the next, and timer_ keeps the newest id for the destructor to stop.
  timer_ = loop_.StartTimer(kTickMs, [this] { Tick(); });
  // Taken on every tick, so a change to the alarm settings reaches the runner within a second.
  TakeSettings();
  runner_->Tick();
  // The title follows the runner, an end told before it took effect too.
  ShowTitle();
}

void ProgramRun::Restore() {
  TakeSettings();
  // Load is how the runner gets from a saved program's name back to its parsed plan.
  runner_->Restore([this](const QString& name) { return Load(name); });
  ShowTitle();
}

std::vector<programs::Found> ProgramRun::List() const {
  return programs::ListPrograms(folders_);
}

programs::Parsed ProgramRun::Load(const QString& name) const {
  const QString path = programs::FindProgram(folders_, name);
  if (path.isEmpty()) {
    programs::Parsed none;
    none.fault.what = QStringLiteral("There is no program %1 in %2.")
                          .arg(name, folders_.join(QStringLiteral(", ")));
    return none;
  }
  return programs::LoadProgram(name, path);
}

QString ProgramRun::Start(const QString& name, const QString& source) {
  const programs::Parsed parsed = Load(name);
  if (!parsed.plan) {
    // Load's own not-found message, which has no line, is returned as it stands; any other fault
    // becomes "NAME.program FAULT: the program was not started."
    if (parsed.fault.line == 0 && parsed.fault.what.startsWith(QStringLiteral("There is no")))
      return parsed.fault.what;
    return QStringLiteral("%1.program %2: the program was not started.")
        .arg(name, parsed.fault.Text());
  }
  TakeSettings();
  QString why;
  // When the queue cannot reach the module, its reason is returned and the runner is not started.
  if (!sets_.Available()) return sets_.WhyUnavailable();
  Asked(source, [&] {
    runner_->Start(*parsed.plan,
                   hooks_.alarmSettings ? hooks_.alarmSettings() : alarms::AlarmSettings{}, &why);
  });
  return why;
}

QString ProgramRun::Pause(const QString& source) {
  // A false result here is read as no program running.
  if (!Asked(source, [&] { return runner_->Pause(QStringLiteral("paused by the operator")); }))
    return QStringLiteral("No program runs.");
  return {};
}

QString ProgramRun::Resume(const QString& source) {
  QString why;
  Asked(source, [&] { return runner_->Resume(&why); });
  return why;
}

QString ProgramRun::Next(const QString& source) {
  QString why;
  Asked(source, [&] { return runner_->Next(&why); });
  return why;
}

QString ProgramRun::Stop(const QString& source) {
  QString why;
  Asked(source, [&] { return runner_->Stop(&why); });
  return why;
}

controlsocket::ProgramReply ProgramRun::Control(const QString& action, const QString& name,
                                                const QString& source) {
  // Each program found is parsed anew for the listing, giving its steps as text or its fault,
  // alongside the folders searched.
  if (action == QLatin1String("list")) {
    QJsonArray list;
    for (const programs::Found& found : List()) {
      const programs::Parsed parsed = programs::LoadProgram(found.name, found.path);
      QJsonObject entry{{"name", found.name}, {"path", found.path}};
      if (parsed.plan) {
        QJsonArray steps;
        for (const programs::Step& step : parsed.plan->steps)
          steps.append(programs::StepText(step));
        entry.insert(QStringLiteral("steps"), steps);
      } else {
        entry.insert(QStringLiteral("fault"), parsed.fault.Text());
      }
      list.append(entry);
    }
    return {true,
            {},
            QJsonObject{{"programs", list}, {"folders", QJsonArray::fromStringList(folders_)}}};
  }
  // "status" runs nothing and goes straight to the report; an unknown action is refused. Any
  // action that fails returns its reason with no program object.
  QString why;
  if (action == QLatin1String("start"))
    why = Start(name, source);
  else if (action == QLatin1String("pause"))
    why = Pause(source);
  else if (action == QLatin1String("resume"))
    why = Resume(source);
  else if (action == QLatin1String("next"))
    why = Next(source);
  else if (action == QLatin1String("stop"))
    why = Stop(source);
  else if (action != QLatin1String("status"))
    why = QStringLiteral("There is no program action \"%1\".").arg(action);
  if (!why.isEmpty()) return {false, why, {}};
  QJsonObject program;
  const programs::RunnerStatus status = runner_->Status();
  // With a plan the report carries its name, paused or running, the current step as text, the
  // planned set point and the time left, the last two null when unknown; without a plan, "program"
  // is null.
  if (const std::optional<outputs::ProgramState> state = StatusFileState()) {
    program =
        QJsonObject{{"name", state->name},
                    {"state", state->paused ? QStringLiteral("paused") : QStringLiteral("running")},
                    {"step", state->step},
                    {"steps", state->steps},
                    {"plan", programs::StepText(status.plan->steps[size_t(state->step - 1)])},
                    {"why", state->why}};
    program.insert(QStringLiteral("planned_set_point_c"),
                   state->plannedC ? QJsonValue(*state->plannedC) : QJsonValue());
    program.insert(QStringLiteral("left_s"),
                   status.leftMs ? QJsonValue(double(*status.leftMs / 1000)) : QJsonValue());
  }
  return {
      true, {}, QJsonObject{{"program", program.isEmpty() ? QJsonValue() : QJsonValue(program)}}};
}

// nullopt when no plan is loaded, so the status files show no program.
std::optional<outputs::ProgramState> ProgramRun::StatusFileState() {
  const programs::RunnerStatus status = runner_->Status();
  if (!status.plan) return std::nullopt;
  outputs::ProgramState state;
  state.name = status.plan->name;
  state.paused = status.phase == programs::RunnerStatus::Paused;
  state.step = status.step;
  state.steps = static_cast<int>(status.plan->steps.size());
  state.plannedC = status.plannedC;
  state.why = status.why;
  return state;
}

void ProgramRun::OnReading(const controller::SensorReading& reading) {
  runner_->OnReading(reading);
  // Samples are kept only for sensor 1 while a plan is loaded, each with the planned set point of
  // that moment.
  if (reading.sensor != 1) return;
  const programs::RunnerStatus status = runner_->Status();
  if (!status.plan) return;
  // At the cap the oldest quarter goes at once, so the erase runs once per quarter of the cap
  // rather than on each reading.
  if (samples_.size() >= kMaxSamples)
    samples_.erase(samples_.begin(), samples_.begin() + kMaxSamples / 4);
  samples_.push_back({reading.wallMs, reading.celsius, status.plannedC});
}

void ProgramRun::OnLimits(const controller::ModuleLimits& limits, int64_t /*wallMs*/) {
  runner_->SetLimits(limits);
}

void ProgramRun::OnModuleLost(int64_t /*wallMs*/) {
  runner_->OnModuleLost();
}

void ProgramRun::OnModuleBack(int64_t /*wallMs*/) {
  runner_->OnModuleBack();
}

void ProgramRun::Told(const programs::Event& event) {
  using programs::Event;
  const int64_t now = loop_.WallTimeMs();
  switch (event.kind) {
    case Event::Started:
      // A new program starts its samples afresh.
      samples_.clear();
      break;
    case Event::GuardRaised:
      // A missing reading or planned value is passed as 0.
      engine_.RaiseProgramGuard(event.celsius.value_or(0.0), event.plannedC.value_or(0.0), now);
      break;
    case Event::GuardCleared:
      engine_.ClearProgramGuard(now);
      break;
    case Event::BandNotReached:
      engine_.RaiseProgramBand(event.celsius, event.plannedC.value_or(0.0), now);
      break;
    case Event::Resumed:
      // Resumed, the hold has its "within" again.
      engine_.ClearProgramBand(now);
      break;
    case Event::Paused:
      // Paused, its Set that has not gone out yet never goes.
      sets_.Withdraw(SourceOf(event.program),
                     QStringLiteral("The program was paused before this set point went out: "
                                    "nothing was sent."));
      break;
    case Event::Ended:
      sets_.Withdraw(SourceOf(event.program),
                     QStringLiteral("The program ended before this set point went out: nothing "
                                    "was sent."));
      // A program that ends takes its alarms with it.
      engine_.ClearProgramGuard(now);
      engine_.ClearProgramBand(now);
      break;
    case Event::NotResumed:
      // Besides the record, the operator is told directly when a program is not resumed or its
      // state cannot be saved.
      if (hooks_.tellOperator)
        hooks_.tellOperator(
            QStringLiteral("The program %1 was not resumed: %2; its abort (%3) was carried out.")
                .arg(event.program, event.text,
                     programs::ActionText(event.action.value_or(programs::Action{}))));
      break;
    case Event::SaveFailed:
      if (hooks_.tellOperator)
        hooks_.tellOperator(
            QStringLiteral("The state of the program %1 cannot be saved: %2; it would not survive "
                           "a restart.")
                .arg(event.program, event.text));
      break;
    default:
      break;
  }
  // Every event, those handled above included, is passed on with asker_ as its source, and then
  // the title is refreshed.
  if (hooks_.told) hooks_.told(event, asker_);
  ShowTitle();
}

void ProgramRun::ShowTitle() {
  const programs::RunnerStatus status = runner_->Status();
  // Shows, for example, "ramp step 2/5", with " paused" added when paused; an empty text clears it
  // when no plan is loaded.
  if (!hooks_.showProgram) return;
  if (!status.plan) {
    hooks_.showProgram(QString());
    return;
  }
  QString text = QStringLiteral("%1 step %2/%3")
                     .arg(status.plan->name)
                     .arg(status.step)
                     .arg(status.plan->steps.size());
  if (status.phase == programs::RunnerStatus::Paused) text += QStringLiteral(" paused");
  hooks_.showProgram(text);
}

// Maps a runner event to one program row of the record; Waiting, guard, band and save-failure
// events write no row here, as Told handles them.
void RecordProgramEvent(outputs::Recorder& recorder, const programs::Event& event,
                        const QString& source) {
  using programs::Event;
  QLatin1StringView word;
  QString text = event.text;
  switch (event.kind) {
    case Event::Started:
      word = record::kEventProgramStart;
      // The Started event's text is recorded after "sha256 ".
      text = QStringLiteral("sha256 ") + event.text;
      break;
    case Event::StepBegan:
      word = record::kEventProgramStep;
      break;
    case Event::Paused:
      word = record::kEventProgramPause;
      break;
    case Event::Resumed:
      word = record::kEventProgramResume;
      break;
    case Event::Ended:
      word = record::kEventProgramEnd;
      // A text of "completed" becomes "completed: end ACTION"; any other text gets "abort"
      // instead, and a reason the action was not sent follows after ", not sent: ".
      text = QStringLiteral("%1: %2 %3")
                 .arg(event.text,
                      event.text == QLatin1String("completed") ? QStringLiteral("end")
                                                               : QStringLiteral("abort"),
                      programs::ActionText(event.action.value_or(programs::Action{})));
      if (!event.actionWhy.isEmpty()) text += QStringLiteral(", not sent: ") + event.actionWhy;
      break;
    case Event::NotResumed:
      word = record::kEventProgramNotResumed;
      text = QStringLiteral("%1: abort %2")
                 .arg(event.text, programs::ActionText(event.action.value_or(programs::Action{})));
      break;
    case Event::Waiting:
    case Event::GuardRaised:
    case Event::GuardCleared:
    case Event::BandNotReached:
    case Event::SaveFailed:
      return;
  }
  // A step of 0 or below is written with no step.
  recorder.ProgramRow(QString(word), event.program,
                      event.step > 0 ? std::optional<int>(event.step) : std::nullopt, text, source);
}

}  // namespace session
