// Runs one set-point program: decides which set point goes out when, counts
// each step's time, pauses, resumes, ends, and saves its state for a
// restart. It does no I/O of the module's: it asks its host to send a set
// point (through the module's Set queue) and to stop, and tells it what
// happened (for the record, the status files, the window's title and the
// operator). Tests drive it with a clock and readings of their own.
//
// The rules it keeps:
// - A set point goes out only when the tenth it carries (cut toward zero,
//   as the wire carries it) differs from the last one sent, at most once
//   every kMinSendIntervalMs, and only while no Set is under way.
// - A ramp starts from a whole reading of sensor 1 within the module's
//   limits, and its time runs only while the last reading is such a one;
//   otherwise it waits, sends nothing and says why.
// - A hold's time runs only while sensor 1's last whole reading lies within
//   its target ± the band (°C, absolute); with "within", the band must be
//   reached in that running time, else the program pauses ("band not
//   reached").
// - A reading further than the guard from the planned set point for the
//   guard's hold time pauses the program and raises its guard.
// - The module lost: the clock stops, nothing is sent; back, the program
//   goes on by itself only with "resume auto", else waits for Resume.
// - Time is the monotonic clock's; the wall clock only stamps the saves.
//
// Everything runs on one thread; the host's calls back into the runner
// (SetDone) may come from inside SendSetPoint.
#ifndef QUORVIN_PROGRAMS_RUNNER_H
#define QUORVIN_PROGRAMS_RUNNER_H

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "controller/Events.h"
#include "programs/Plan.h"
#include "programs/ProgramFile.h"
#include "programs/SavedState.h"

namespace programs {

// The least time between two set points a program sends, in ms: a module
// may keep its set point in a memory that wears with writes.
inline constexpr int64_t kMinSendIntervalMs = 10 * 1000;
// How often a running program saves its state, in ms.
inline constexpr int64_t kSaveIntervalMs = 60 * 1000;
// The resume window's default, in seconds ([programs] resume_within_s).
inline constexpr int64_t kDefaultResumeWithinS = 900;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never jumps (the schedule's).
  virtual int64_t MonotonicMs() = 0;
  // Milliseconds since the Unix epoch (the saves' stamps only).
  virtual int64_t WallMs() = 0;
};

// What the runner tells its host.
struct Event {
  enum Kind {
    Started,      // text: the file's checksum
    StepBegan,    // step: the new step; text: its plan
    Paused,       // text: why
    Resumed,      // text: "operator" or "auto"
    Waiting,      // text: why nothing is sent now ("" once it goes on)
    Ended,        // text: "completed" or "stopped"; action: what it did
    NotResumed,   // a saved program that does not go on; text: why
    GuardRaised,  // celsius: the reading; plannedC: the planned set point
    GuardCleared,
    // A hold's "within" ran out (a Paused follows): celsius: the last
    // reading, if any; plannedC: the hold's target.
    BandNotReached,
    SaveFailed,  // text: why
  };
  Kind kind = Started;
  QString program;
  int step = 0;  // from 1; 0 where none
  QString text;
  std::optional<double> celsius;
  std::optional<double> plannedC;
  std::optional<Action> action;
  // Ended: why the end's or abort's set point did not go out; empty when
  // it went out, or was no set point.
  QString actionWhy;
};

class RunnerHost {
 public:
  virtual ~RunnerHost() = default;
  // Whether a Set can be asked for now: the module takes set points and
  // no Set (anybody's) is under way.
  virtual bool SetFree() = 0;
  // Asks the module's Set queue for `celsius` on behalf of step `step`
  // (from 1) of `program`. The host answers with Runner::SetDone exactly
  // once, now or later; a request not yet out when the program pauses or
  // ends is withdrawn (answered not sent).
  virtual void SendSetPoint(const QString& program, int step, double celsius) = 0;
  // The end's or abort's set point of `program`, which ended in step
  // `step`: the very next Set, never after another asker's. The host
  // answers with Runner::LastSetDone exactly once, now or later.
  virtual void SendLastSetPoint(const QString& program, int step, double celsius) = 0;
  // The stop frames (the program's close).
  virtual void StopModule() = 0;
  virtual void Tell(const Event& event) = 0;
};

struct RunnerSettings {
  double bandC = kDefaultBandC;  // a hold's band when the file gives none
  int64_t guardHoldMs = 60 * 1000;
  int64_t resumeWithinMs = kDefaultResumeWithinS * 1000;
};

// What the runner is doing, for the status files, the dialog and quorvinctl.
struct RunnerStatus {
  enum Phase { Idle, Running, Paused };
  Phase phase = Idle;
  std::optional<Plan> plan;  // the program running or paused
  int step = 0;              // from 1
  std::optional<double> plannedC;
  std::optional<int64_t> leftMs;  // time left in the step, when known
  QString why;                    // why paused or waiting; "" otherwise
  std::optional<double> lastSentC;
};

// Word of a phase: "idle", "running", "paused".
QString PhaseWord(RunnerStatus::Phase phase);

class Runner {
 public:
  // `statePath`: where the state is saved for a restart; empty: nowhere.
  Runner(RunnerHost& host, Clock& clock, QString statePath, RunnerSettings settings = {});
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void SetSettings(const RunnerSettings& settings) { settings_ = settings; }
  // The module's limits, as read.
  void SetLimits(const controller::ModuleLimits& limits) { limits_ = limits; }

  // Starts `plan` from its first step. Refused (false, `why`) while another
  // program runs or is paused, or when a step lies beyond `alarms`' limit
  // temperatures or the module's limits (naming the line).
  bool Start(const Plan& plan, const alarms::AlarmSettings& alarms, QString* why);
  // The operator pauses the running program; false when none runs.
  bool Pause(const QString& why);
  // The operator resumes a paused program. Refused while the module is lost.
  bool Resume(QString* why);
  // Ends the step and begins the next (the end's action after the last).
  bool Next(QString* why);
  // Stops the program: the abort's action is carried out.
  bool Stop(QString* why);
  // A Set asked for by `source` (not this program's): a running program
  // pauses and says so.
  void OtherSet(const QString& source);

  // A restart: resumes the saved program when `load` gives the same file,
  // the save is not in the future and younger than the resume window;
  // else carries out the saved abort and says why (NotResumed). A resumed
  // program waits for the module's first whole reading, then for Resume
  // (or goes on by itself with "resume auto").
  void Restore(const std::function<Parsed(const QString& name)>& load);

  // What the controller reports; readings of other sensors than 1 are
  // ignored.
  void OnReading(const controller::SensorReading& reading);
  void OnModuleLost();
  void OnModuleBack();
  // A Set this runner asked for ended: `sent` with the value that went
  // out, else not.
  void SetDone(bool sent, double celsius);
  // The end's or abort's set point went out (`sent`), or not, and `why`.
  void LastSetDone(bool sent, const QString& why);
  // Time has passed: call at least every second.
  void Tick();

  RunnerStatus Status();
  bool Active() const { return phase_ != RunnerStatus::Idle; }
  // The program closes with Quorvin: a running or paused program's state is
  // saved now, so that a restart goes on from this moment rather than from
  // the last periodic save.
  void Closing();

 private:
  void Advance();
  void Decide();
  void BeginStep(int index);
  void End(bool completed);
  void DoAction(const Action& action, const QString& program, int step);
  void HandleBack();
  void PauseFor(const QString& why);
  void GoOn(const QString& by);
  void Save();
  void ClearGuard();
  void SetWaiting(const QString& why);
  std::optional<double> Planned() const;
  std::optional<int64_t> StepLengthMs() const;
  QString SensorFault() const;
  const Step& Current() const { return plan_->steps[static_cast<size_t>(step_)]; }
  void Tell(Event event);

  RunnerHost& host_;
  Clock& clock_;
  QString statePath_;
  RunnerSettings settings_;
  std::optional<controller::ModuleLimits> limits_;

  RunnerStatus::Phase phase_ = RunnerStatus::Idle;
  std::optional<Plan> plan_;
  int step_ = 0;  // index into plan_->steps
  int64_t doneMs_ = 0;
  int64_t elapsedMs_ = 0;
  std::optional<double> rampFromC_;
  bool bandReached_ = false;
  QString pausedWhy_;
  QString waitingWhy_;
  bool waitingTold_ = false;

  // The module and sensor 1 as last heard.
  bool lost_ = false;
  bool lostPause_ = false;   // paused because the module was lost (or at a restart)
  bool reachPause_ = false;  // paused because a hold's band was not reached in time
  bool saveFailing_ = false;
  std::optional<controller::SensorReading> lastReading_;
  // A whole reading came since the runner was made: the module is there and
  // started (a restart's abort waits for it).
  bool heard_ = false;

  std::optional<int64_t> lastMonoMs_;
  std::optional<int64_t> lastSendMs_;
  std::optional<int64_t> lastSaveMs_;
  std::optional<int64_t> lastSentTenths_;
  std::optional<double> lastSentC_;
  bool inFlight_ = false;
  std::optional<int64_t> beyondSinceMs_;
  bool guardRaised_ = false;

  // An end's or abort's action waiting to go out.
  std::optional<Action> action_;
  QString actionProgram_;
  int actionStep_ = 0;
  bool actionInFlight_ = false;
  // The end told once its set point has gone out (or not, and why).
  std::optional<Event> endToTell_;
};

}  // namespace programs

#endif
