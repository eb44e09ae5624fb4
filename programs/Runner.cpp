/*
 * Runs one set-point program as a state machine driven by operator calls, readings, module loss
 * and return, and ticks. Each entry point first calls Advance, which adds monotonic time to the
 * step's counters only while running. Decide then ends finished steps through BeginStep and asks
 * the host for at most one set point. End hands the end's or abort's action either to
 * SendLastSetPoint, after which LastSetDone tells Ended, or to action_, which Decide carries out
 * once no plan is left. PauseFor and GoOn switch phases, and Save writes the state that Restore
 * reads after a restart.
 */
#include "programs/Runner.h"

#include <QFile>
#include <algorithm>
#include <cmath>

#include "controller/Commands.h"
#include "platform/Texts.h"

namespace programs {

namespace {

// The tenths a set point goes out with, cut toward zero as the frames carry
// them.
int64_t Tenths(double celsius) {
  // Rounding after scaling by ten turns a product just below a whole count back into that count,
  // so equal set points give equal tenths when Decide compares them with lastSentTenths_.
  return std::llround(controller::SentSetPoint(celsius) * 10.0);
}

// A reading on the band's edge is inside: the band is a tolerance the
// operator wrote, not a value the wire rounds.
constexpr double kEdge = 1e-9;

}  // namespace

// A value outside the three phases gives an empty string.
QString PhaseWord(RunnerStatus::Phase phase) {
  switch (phase) {
    case RunnerStatus::Idle:
      return QStringLiteral("idle");
    case RunnerStatus::Running:
      return QStringLiteral("running");
    case RunnerStatus::Paused:
      return QStringLiteral("paused");
  }
  return {};
}

Runner::Runner(RunnerHost& host, Clock& clock, QString statePath, RunnerSettings settings)
    : host_(host), clock_(clock), statePath_(std::move(statePath)), settings_(settings) {}

// Ended and NotResumed events name their program themselves, because plan_ is already reset or not
// yet set when they are told.
void Runner::Tell(Event event) {
  if (event.program.isEmpty() && plan_) event.program = plan_->name;
  host_.Tell(event);
}

// An empty result means a ramp may take its start and run. The checks go in order: any reading,
// its state, a value, known limits, then the range. The low limit is optional, but the high one is
// always checked; with high 200, a reading of 200.5 is a fault.
QString Runner::SensorFault() const {
  if (!lastReading_) return QStringLiteral("no reading of sensor 1 yet");
  switch (lastReading_->state) {
    case controller::SensorReading::Reading:
      break;
    case controller::SensorReading::Held:
      return QStringLiteral("sensor 1's last reply was not whole");
    case controller::SensorReading::NoReply:
      return QStringLiteral("sensor 1 gives no reply");
    case controller::SensorReading::Open:
      return QStringLiteral("sensor 1 is open");
  }
  if (!lastReading_->celsius) return QStringLiteral("sensor 1 gives no value");
  if (!limits_) return QStringLiteral("the module's limits are not read yet");
  const double c = *lastReading_->celsius;
  if ((limits_->low && c < *limits_->low) || c > limits_->high)
    return QStringLiteral("sensor 1 reads %1, outside the module's limits").arg(CelsiusText(c));
  return {};
}

// While a ramp has no start point and no given length, the result is nullopt, and Decide does not
// end the step. A rate gives ceil(|target − start| / rate): from 20 to 80 at 0.001 °C per ms, the
// length is 60000 ms.
std::optional<int64_t> Runner::StepLengthMs() const {
  if (!plan_) return std::nullopt;
  const Step& step = Current();
  if (step.kind == Step::Hold) return step.holdMs;
  if (step.rampMs) return *step.rampMs;
  if (!rampFromC_ || !step.ratePerMs) return std::nullopt;
  // Bounded, so that a reading far from the plan cannot make a length
  // beyond a count of ms (the start checked it from the reading then).
  const double ms = std::ceil(std::fabs(step.targetC - *rampFromC_) / *step.ratePerMs);
  // The cap keeps the conversion to int64_t within range.
  return static_cast<int64_t>(std::min(ms, 1e17));
}

// A ramp is interpolated linearly by done time. From 20 to 80 over 60000 ms with doneMs_ 15000,
// the part is 0.25 and the result is 35. A length of 0 gives the target at once.
std::optional<double> Runner::Planned() const {
  if (!plan_) return std::nullopt;
  const Step& step = Current();
  if (step.kind == Step::Hold) return step.targetC;
  if (!rampFromC_) return std::nullopt;
  const int64_t length = StepLengthMs().value_or(0);
  const double part =
      length > 0 ? std::min(1.0, static_cast<double>(doneMs_) / static_cast<double>(length)) : 1.0;
  return *rampFromC_ + (step.targetC - *rampFromC_) * part;
}

void Runner::Advance() {
  const int64_t now = clock_.MonotonicMs();
  // The first call and a clock that goes backward both give 0.
  const int64_t delta = lastMonoMs_ ? std::max<int64_t>(0, now - *lastMonoMs_) : 0;
  // lastMonoMs_ moves even when nothing counts, so a paused or lost stretch is never added later.
  lastMonoMs_ = now;
  if (phase_ != RunnerStatus::Running || lost_ || !plan_) return;
  // elapsedMs_ runs whenever the program runs, whatever the reading; a hold's "within" uses it.
  elapsedMs_ += delta;
  const Step& step = Current();
  if (step.kind == Step::Ramp) {
    // A ramp's done time runs only with a start point and a sound reading, so Planned holds still
    // while the sensor is faulty.
    if (rampFromC_ && SensorFault().isEmpty()) doneMs_ += delta;
    return;
  }
  // With target 100 and band 0.5, 100.5 counts as inside, and 100.6 does not.
  const double band = plan_->bandC.value_or(settings_.bandC);
  if (lastReading_ && lastReading_->state == controller::SensorReading::Reading &&
      lastReading_->celsius && std::fabs(*lastReading_->celsius - step.targetC) <= band + kEdge)
    doneMs_ += delta;
}

void Runner::SetWaiting(const QString& why) {
  // Only a change is told, so repeated Decide calls do not repeat the Waiting event; an empty why
  // is told once when sending goes on.
  if (why == waitingWhy_) return;
  waitingWhy_ = why;
  Tell(Event{Event::Waiting, {}, step_ + 1, why, {}, {}, {}, {}});
}

bool Runner::Start(const Plan& plan, const alarms::AlarmSettings& alarms, QString* why) {
  // The pending Ended must be told before another program's Started.
  if (endToTell_) {
    *why = QStringLiteral("The program %1 is ending: its last set point goes out first.")
               .arg(endToTell_->program);
    return false;
  }
  if (plan_) {
    *why =
        QStringLiteral("The program %1 is %2: stop it first.").arg(plan_->name, PhaseWord(phase_));
    return false;
  }
  if (plan.steps.empty()) {
    *why = QStringLiteral("The program %1 has no step.").arg(plan.name);
    return false;
  }
  if (const std::optional<Fault> fault = CheckLimits(plan, limits_, alarms)) {
    *why =
        QStringLiteral("%1.program %2: the program was not started.").arg(plan.name, fault->Text());
    return false;
  }
  if (lost_) {
    *why = QStringLiteral("The module is lost: the program was not started.");
    return false;
  }
  const std::optional<double> readingC =
      lastReading_ && lastReading_->state == controller::SensorReading::Reading
          ? lastReading_->celsius
          : std::nullopt;
  // Ramp lengths are checked against the current whole reading, which becomes the first ramp's
  // start.
  if (const std::optional<Fault> fault = CheckRampLengths(plan, readingC)) {
    *why =
        QStringLiteral("%1.program %2: the program was not started.").arg(plan.name, fault->Text());
    return false;
  }
  // Advance runs before plan_ is set, so time before the start is not counted and lastMonoMs_ is
  // set for Decide.
  Advance();
  plan_ = plan;
  phase_ = RunnerStatus::Running;
  action_.reset();
  // The previous program's last tenth is forgotten, so the first set point goes out even when it
  // is equal.
  lastSentTenths_.reset();
  pausedWhy_.clear();
  waitingWhy_.clear();
  lostPause_ = reachPause_ = false;
  Tell(Event{Event::Started, {}, 0, plan.checksum, {}, {}, {}, {}});
  // Started is told before the first StepBegan; Decide may send the first set point at once.
  BeginStep(0);
  Decide();
  return true;
}

void Runner::BeginStep(int index) {
  // Passing the last step completes the program, through the end's action.
  if (index >= static_cast<int>(plan_->steps.size())) {
    End(true);
    return;
  }
  step_ = index;
  doneMs_ = elapsedMs_ = 0;
  rampFromC_.reset();
  bandReached_ = false;
  beyondSinceMs_.reset();
  // When the sensor is faulty now, Decide takes the ramp's start later.
  if (Current().kind == Step::Ramp && SensorFault().isEmpty()) rampFromC_ = lastReading_->celsius;
  Event event{Event::StepBegan, {}, step_ + 1, StepText(Current()), {}, Planned(), {}, {}};
  Tell(event);
  Save();
}

void Runner::End(bool completed) {
  // The action and name are copied out before plan_ is reset.
  const Action action = completed ? plan_->end : plan_->abort;
  const QString name = plan_->name;
  ClearGuard();
  const Event ended{
      Event::Ended, name,
      step_ + 1,    completed ? QStringLiteral("completed") : QStringLiteral("stopped"),
      {},           {},
      action,       {}};
  const int step = step_ + 1;
  phase_ = RunnerStatus::Idle;
  plan_.reset();
  pausedWhy_.clear();
  waitingWhy_.clear();
  // The state file goes, so a restart does not resume an ended program.
  if (!statePath_.isEmpty()) QFile::remove(statePath_);
  if (action.kind == Action::Set && heard_ && !lost_) {
    // The last word goes out as the very next Set, before the end is told
    // (and recorded), which then says whether it went out.
    endToTell_ = ended;
    action_ = action;
    actionProgram_ = name;
    actionStep_ = step;
    inFlight_ = actionInFlight_ = true;
    // The next program's send interval counts from this Set.
    lastSendMs_ = lastMonoMs_;
    host_.SendLastSetPoint(name, step, controller::SentSetPoint(action.celsius));
    return;
  }
  Tell(ended);
  // When the module is not heard or is lost, a Set action waits in action_ until Decide can send
  // it.
  DoAction(action, name, step);
}

void Runner::DoAction(const Action& action, const QString& program, int step) {
  // A Hold action leaves action_ empty, so nothing is sent or stopped.
  if (action.kind == Action::Hold) return;
  action_ = action;
  actionProgram_ = program;
  actionStep_ = step;
  Decide();
}

void Runner::ClearGuard() {
  beyondSinceMs_.reset();
  // GuardCleared is told only after a GuardRaised.
  if (!guardRaised_) return;
  guardRaised_ = false;
  Tell(Event{Event::GuardCleared, {}, step_ + 1, {}, {}, {}, {}, {}});
}

void Runner::PauseFor(const QString& why) {
  // Advance runs while the phase is still Running, so time up to the pause counts.
  Advance();
  phase_ = RunnerStatus::Paused;
  pausedWhy_ = why;
  beyondSinceMs_.reset();
  Tell(Event{Event::Paused, {}, step_ + 1, why, {}, Planned(), {}, {}});
  Save();
}

bool Runner::Pause(const QString& why) {
  if (phase_ != RunnerStatus::Running) return false;
  PauseFor(why);
  return true;
}

void Runner::GoOn(const QString& by) {
  // Advance runs while the phase is still Paused, so the paused stretch is dropped.
  Advance();
  phase_ = RunnerStatus::Running;
  pausedWhy_.clear();
  lostPause_ = false;
  // A hold that did not reach its band gets its "within" again.
  if (reachPause_) elapsedMs_ = 0;
  reachPause_ = false;
  ClearGuard();
  Tell(Event{Event::Resumed, {}, step_ + 1, by, {}, Planned(), {}, {}});
  Save();
  Decide();
}

bool Runner::Resume(QString* why) {
  if (phase_ != RunnerStatus::Paused) {
    *why = plan_ ? QStringLiteral("The program %1 is not paused.").arg(plan_->name)
                 : QStringLiteral("No program runs.");
    return false;
  }
  if (lost_) {
    *why = QStringLiteral("The module is lost: the program goes on once it answers again.");
    return false;
  }
  GoOn(QStringLiteral("operator"));
  return true;
}

bool Runner::Next(QString* why) {
  if (!plan_) {
    *why = QStringLiteral("No program runs.");
    return false;
  }
  Advance();
  // Works while paused too; the phase stays as it is, and BeginStep may end the program.
  BeginStep(step_ + 1);
  Decide();
  return true;
}

bool Runner::Stop(QString* why) {
  if (!plan_) {
    *why = QStringLiteral("No program runs.");
    return false;
  }
  Advance();
  End(false);
  return true;
}

void Runner::OtherSet(const QString& source) {
  // The module takes the other asker's set point: the program's next one
  // goes out again whatever its tenth.
  lastSentTenths_.reset();
  // A paused or idle runner only forgets its last tenth.
  if (phase_ != RunnerStatus::Running) return;
  const QString who = source.isEmpty() ? QStringLiteral("the window") : source;
  PauseFor(QStringLiteral("a Set from %1 paused the program").arg(who));
}

void Runner::OnModuleLost() {
  // Time up to the loss is counted before lost_ stops the clock.
  Advance();
  lost_ = true;
  lastSentTenths_.reset();
  if (phase_ != RunnerStatus::Running) return;
  lostPause_ = true;
  PauseFor(QStringLiteral("the module was lost"));
}

void Runner::HandleBack() {
  // Only a pause caused by loss or a restart goes on here; others stay as the operator left them.
  lost_ = false;
  if (phase_ != RunnerStatus::Paused || !lostPause_) return;
  if (plan_->resume == ResumeMode::Auto) {
    GoOn(QStringLiteral("auto"));
    return;
  }
  // The phase stays Paused and lostPause_ stays set; only the reason and the Waiting event change.
  pausedWhy_ = QStringLiteral("the module answers again: the program waits for Resume");
  Tell(Event{Event::Waiting, {}, step_ + 1, pausedWhy_, {}, {}, {}, {}});
}

void Runner::OnModuleBack() {
  if (lost_) HandleBack();
  Decide();
}

void Runner::OnReading(const controller::SensorReading& reading) {
  if (reading.sensor != 1) return;
  Advance();
  lastReading_ = reading;
  const bool whole = reading.state == controller::SensorReading::Reading && reading.celsius;
  if (whole) heard_ = true;
  // A whole reading counts as the module's return even without OnModuleBack.
  if (lost_ && whole) HandleBack();
  if (phase_ == RunnerStatus::Running && !lost_ && whole && plan_) {
    const Step& step = Current();
    const double band = plan_->bandC.value_or(settings_.bandC);
    const bool inside = std::fabs(*reading.celsius - step.targetC) <= band + kEdge;
    // bandReached_ stays set for the rest of the step; only BeginStep clears it.
    if (step.kind == Step::Hold && inside) bandReached_ = true;
    // A hold is guarded once its band was reached; until then its
    // "within" decides.
    const std::optional<double> planned = Planned();
    const bool guarded = planned && (step.kind == Step::Ramp || bandReached_);
    // With planned 50 and guard 5, a reading of 56 starts the timer. Only after guardHoldMs spent
    // beyond the guard without a break is the guard raised and the program paused; any reading
    // back within the guard resets the timer.
    if (guarded && std::fabs(*reading.celsius - *planned) > plan_->guardC + kEdge) {
      // Advance above has set lastMonoMs_.
      const int64_t now = *lastMonoMs_;
      if (!beyondSinceMs_) beyondSinceMs_ = now;
      if (now - *beyondSinceMs_ >= settings_.guardHoldMs) {
        guardRaised_ = true;
        Tell(Event{Event::GuardRaised, {}, step_ + 1, {}, reading.celsius, planned, {}, {}});
        PauseFor(QStringLiteral("sensor 1 reads %1, more than %2 off the planned %3")
                     .arg(CelsiusText(*reading.celsius), CelsiusText(plan_->guardC),
                          CelsiusText(controller::SentSetPoint(*planned))));
      }
    } else {
      beyondSinceMs_.reset();
    }
  }
  Decide();
}

void Runner::SetDone(bool sent, double celsius) {
  if (actionInFlight_) return;  // a step's Set withdrawn by the end
  // lastSentTenths_ changes only on success, so a Set that did not go out is asked for again by
  // Decide.
  inFlight_ = false;
  if (!sent) return;
  lastSentTenths_ = Tenths(celsius);
  lastSentC_ = celsius;
}

void Runner::LastSetDone(bool sent, const QString& why) {
  inFlight_ = actionInFlight_ = false;
  if (!endToTell_) {
    // A restart's abort, or an end while the module was lost: it goes out
    // once it can.
    if (sent) action_.reset();
    return;
  }
  // Told once: not sent, the row says why, and nothing is tried again (a
  // later Set by someone else took its place, or Quorvin is closing).
  action_.reset();
  // The event is moved out before endToTell_ is reset.
  Event ended = std::move(*endToTell_);
  endToTell_.reset();
  if (!sent) ended.actionWhy = why;
  Tell(ended);
}

void Runner::Tick() {
  Decide();
}

// The order: a pending last action without a plan, then the periodic save of an idle or paused
// program, then ending finished steps, waiting on a ramp's sensor fault, and finally one set point
// when allowed.
void Runner::Decide() {
  Advance();
  const int64_t now = *lastMonoMs_;
  // With the last send at 100000 ms and now at 108000, the gap of 8000 is below
  // kMinSendIntervalMs, so nothing is written.
  const bool mayWrite = !inFlight_ && (!lastSendMs_ || now - *lastSendMs_ >= kMinSendIntervalMs);
  if (action_ && !plan_) {
    // The last word waits for nobody's gap or Set: the queue puts it first.
    if (!heard_ || lost_ || actionInFlight_) return;
    // A Stop action sends the stop frames instead of a Set.
    if (action_->kind == Action::Stop) {
      action_.reset();
      host_.StopModule();
      return;
    }
    inFlight_ = actionInFlight_ = true;
    lastSendMs_ = now;
    host_.SendLastSetPoint(actionProgram_, actionStep_, controller::SentSetPoint(action_->celsius));
    return;
  }
  if (phase_ != RunnerStatus::Running || lost_ || !plan_) {
    // A paused program still saves periodically, so a restart resumes from a recent state.
    if (plan_ && (!lastSaveMs_ || now - *lastSaveMs_ >= kSaveIntervalMs)) Save();
    return;
  }
  // Steps that are done end here; one Decide may pass several (a ramp of
  // no length).
  for (;;) {
    const Step& step = Current();
    if (step.kind == Step::Ramp && !rampFromC_ && SensorFault().isEmpty())
      rampFromC_ = lastReading_->celsius;
    // The deadline uses elapsedMs_, which runs whether or not the band is reached.
    if (step.kind == Step::Hold && step.withinMs && !bandReached_ && elapsedMs_ >= *step.withinMs) {
      reachPause_ = true;
      Tell(Event{Event::BandNotReached,
                 {},
                 step_ + 1,
                 {},
                 lastReading_ ? std::optional<double>(lastReading_->celsius) : std::nullopt,
                 step.targetC,
                 {},
                 {}});
      PauseFor(QStringLiteral("band not reached: sensor 1 did not come within %1 of %2 in %3")
                   .arg(CelsiusText(plan_->bandC.value_or(settings_.bandC)),
                        CelsiusText(step.targetC), DurationText(*step.withinMs)));
      return;
    }
    const std::optional<int64_t> length = StepLengthMs();
    // An unknown length, from a ramp still without a start, keeps the step.
    if (!length || doneMs_ < *length) break;
    // A ramp ends once its target went out: whatever follows (a hold at
    // another value, the end's hold) starts from it.
    if (step.kind == Step::Ramp && lastSentTenths_ != Tenths(step.targetC)) break;
    BeginStep(step_ + 1);
    if (!plan_) return;  // the end: its action is under way
  }
  if (!lastSaveMs_ || now - *lastSaveMs_ >= kSaveIntervalMs) Save();

  const Step& step = Current();
  // Only ramps wait on the sensor; a hold sends its target whatever sensor 1 reads.
  const QString fault = step.kind == Step::Ramp ? SensorFault() : QString();
  if (!fault.isEmpty()) {
    SetWaiting(QStringLiteral("the ramp waits: %1").arg(fault));
    return;
  }
  SetWaiting({});
  const std::optional<double> planned = Planned();
  if (!planned) return;
  const double sent = controller::SentSetPoint(*planned);
  // Nothing goes out before a whole reading, when the tenth equals the last one sent, before the
  // send interval has passed, or while the host's queue is busy.
  if (!heard_ || lastSentTenths_ == Tenths(sent) || !mayWrite || !host_.SetFree()) return;
  inFlight_ = true;
  lastSendMs_ = now;
  host_.SendSetPoint(plan_->name, step_ + 1, sent);
}

void Runner::Save() {
  // The periodic timer restarts even when nothing is written.
  lastSaveMs_ = lastMonoMs_;
  if (statePath_.isEmpty() || !plan_) return;
  SavedState state;
  state.program = plan_->name;
  state.checksum = plan_->checksum;
  for (const Step& step : plan_->steps) state.steps << StepText(step);
  state.step = step_ + 1;
  state.doneMs = doneMs_;
  state.elapsedMs = elapsedMs_;
  state.rampFromC = rampFromC_;
  state.bandReached = bandReached_;
  // A lost module's pause goes on by the program's "resume"; any other
  // waits for the operator, across a restart too.
  state.paused = phase_ == RunnerStatus::Paused && !lostPause_;
  if (state.paused) {
    state.pausedWhy = pausedWhy_;
    state.reachPause = reachPause_;
  }
  state.abort = plan_->abort;
  state.savedWallMs = clock_.WallMs();
  QString why;
  if (WriteState(statePath_, state, &why)) {
    saveFailing_ = false;
    return;
  }
  // SaveFailed is told once per failing stretch; a successful write lets the next failure be told
  // again.
  if (saveFailing_) return;
  saveFailing_ = true;
  Tell(Event{Event::SaveFailed, {}, step_ + 1, why, {}, {}, {}, {}});
}

void Runner::Restore(const std::function<Parsed(const QString& name)>& load) {
  if (statePath_.isEmpty() || plan_) return;
  bool unreadable = false;
  const std::optional<SavedState> saved = ReadState(statePath_, &unreadable);
  if (!saved) {
    // A missing file ends here silently; an unreadable one is removed and told.
    if (unreadable) {
      QFile::remove(statePath_);
      Tell(Event{Event::NotResumed,
                 QStringLiteral("?"),
                 0,
                 QStringLiteral("the saved state of a program cannot be read"),
                 {},
                 {},
                 {},
                 {}});
    }
    return;
  }
  const int64_t wallNow = clock_.WallMs();
  const Parsed parsed = load(saved->program);
  QString why;
  // The checks go in order: the file reads as a program, it is the same program, the stamp is not
  // in the future, and the stamp is younger than the resume window.
  if (!parsed.plan) {
    why = QStringLiteral("its file cannot be read as a program now (%1)").arg(parsed.fault.Text());
  } else if (parsed.plan->checksum != saved->checksum ||
             static_cast<qsizetype>(parsed.plan->steps.size()) != saved->steps.size()) {
    why = QStringLiteral("its file %1.program changed since it ran").arg(saved->program);
  } else if (saved->savedWallMs > wallNow) {
    why = QStringLiteral("its state was saved at %1, later than now: the clock was set back")
              .arg(platform::LocalTimeText(saved->savedWallMs));
  } else if (wallNow - saved->savedWallMs >= settings_.resumeWithinMs) {
    why = QStringLiteral("its state was saved %1 ago, not less than resume_within_s (%2 s)")
              .arg(DurationText((wallNow - saved->savedWallMs) / 1000 * 1000))
              .arg(settings_.resumeWithinMs / 1000);
  }
  if (!why.isEmpty()) {
    QFile::remove(statePath_);
    Tell(Event{Event::NotResumed, saved->program, saved->step, why, {}, {}, saved->abort, {}});
    // DoAction's Decide waits for the module to be heard before sending the abort's set point.
    DoAction(saved->abort, saved->program, saved->step);
    return;
  }
  Advance();
  plan_ = parsed.plan;
  phase_ = RunnerStatus::Paused;
  step_ = saved->step - 1;
  doneMs_ = saved->doneMs;
  elapsedMs_ = saved->elapsedMs;
  rampFromC_ = saved->rampFromC;
  bandReached_ = saved->bandReached;
  // Marked lost, so nothing is sent until HandleBack runs on the first whole reading.
  lost_ = true;
  lastSentTenths_.reset();
  if (saved->paused) {
    // Paused before the restart: it stays paused until the operator
    // resumes it, whatever "resume" says.
    lostPause_ = false;
    reachPause_ = saved->reachPause;
    pausedWhy_ =
        QStringLiteral("Quorvin restarted; the program was paused (%1) and waits for Resume")
            .arg(saved->pausedWhy.isEmpty() ? QStringLiteral("before the restart")
                                            : saved->pausedWhy);
  } else {
    lostPause_ = true;
    pausedWhy_ = QStringLiteral("Quorvin restarted: the program waits for the module");
  }
  Tell(Event{Event::Paused, {}, step_ + 1, pausedWhy_, {}, Planned(), {}, {}});
  Save();
}

RunnerStatus Runner::Status() {
  // Advance keeps the planned value and leftMs current. With a length of 60000 and doneMs_ 15000,
  // leftMs is 45000.
  Advance();
  RunnerStatus status;
  status.phase = phase_;
  status.plan = plan_;
  status.lastSentC = lastSentC_;
  if (!plan_) return status;
  status.step = step_ + 1;
  status.plannedC = Planned();
  if (const std::optional<int64_t> length = StepLengthMs())
    status.leftMs = std::max<int64_t>(0, *length - doneMs_);
  status.why = phase_ == RunnerStatus::Paused ? pausedWhy_ : waitingWhy_;
  return status;
}

void Runner::Closing() {
  // An idle runner has nothing to save; Save itself also does nothing without a plan.
  if (Active()) Save();
}

}  // namespace programs
