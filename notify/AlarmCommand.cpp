/*
 * Runs the operator's alarm command through /bin/sh, one run at a time, from a queue filled by
 * alarm events. OnAlarmEvent snapshots the command, time limit and AlarmEnvironment into a Run;
 * StartNext starts the front one as a shell in its own process group and arms a single-shot timer.
 * Output splits merged stdout and stderr into logged lines; Finished kills what is left in the
 * group, flushes output, reports and starts the next run. Failed keeps failure logging to one line
 * per streak, and Advance kills the group of a run past its limit.
 */
#include "notify/AlarmCommand.h"

#include <signal.h>
#include <unistd.h>
#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/Texts.h"

namespace notify {
namespace {

// A line longer than this is logged in pieces rather than held.
constexpr int kMaxLineBytes = 4096;

// Shortest text that reads back to the same double, with '.' as the point, e.g. 21.5 gives "21.5";
// no value gives an empty variable.
QString Number(const std::optional<double>& value) {
  return value ? QString::number(*value, 'g', QLocale::FloatingPointShortest) : QString();
}

}  // namespace

QProcessEnvironment AlarmEnvironment(const alarms::AlarmEvent& event, const QString& module) {
  QProcessEnvironment env;
  env.insert(QStringLiteral("QUORVIN_MODULE"), module);
  env.insert(QStringLiteral("QUORVIN_ALARM_EVENT"), alarms::EventWord(event.type));
  env.insert(QStringLiteral("QUORVIN_ALARM_KIND"), alarms::KindWord(event.kind));
  // kNoSensor gives an empty value, not a number.
  env.insert(QStringLiteral("QUORVIN_ALARM_SENSOR"),
             event.sensor == alarms::kNoSensor ? QString() : QString::number(event.sensor));
  env.insert(QStringLiteral("QUORVIN_ALARM_TIME"), platform::LocalTimeText(event.timeMs));
  env.insert(QStringLiteral("QUORVIN_ALARM_CELSIUS"), Number(event.celsius));
  env.insert(QStringLiteral("QUORVIN_ALARM_REFERENCE_CELSIUS"), Number(event.reference));
  env.insert(QStringLiteral("QUORVIN_ALARM_TITLE"), alarms::AlarmTitle(event.kind, event.sensor));
  env.insert(QStringLiteral("QUORVIN_ALARM_TEXT"), alarms::AlarmSentence(event));
  return env;
}

// context_ owns the timer and every process and is the context of each connection, so destroying
// it ends all of them together.
AlarmCommand::AlarmCommand(QString command, int64_t timeoutMs, alarms::WallTime now, Log log,
                           QString module)
    : command_(std::move(command)),
      module_(std::move(module)),
      timeoutMs_(timeoutMs),
      now_(std::move(now)),
      log_(std::move(log)),
      context_(std::make_unique<QObject>()),
      timer_(new QTimer(context_.get())) {
  timer_->setSingleShot(true);
  // Single-shot: one deadline per run, restarted by StartNext.
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { Advance(now_()); });
}

AlarmCommand::~AlarmCommand() {
  // Cleared first so that nothing queued can start; the disconnect keeps Finished from running
  // during destruction.
  queue_.clear();
  if (process_) {
    process_->disconnect();
    EndGroup();
    // Waits at most 1000 ms for the killed shell to end.
    process_->waitForFinished(1000);
  }
}

void AlarmCommand::SetCommand(QString command, int64_t timeoutMs) {
  command_ = std::move(command);
  timeoutMs_ = timeoutMs;
}

void AlarmCommand::OnAlarmEvent(const alarms::AlarmEvent& event) {
  // Acknowledge events never run the command.
  if (command_.isEmpty() || event.type == alarms::EventType::Acknowledge) return;
  // A full queue drops the event; the drop goes through Failed, so it is counted like a failure.
  if (static_cast<int>(queue_.size()) >= kMaxQueued) {
    Failed(QStringLiteral("too many runs waiting; this %1 of %2 is dropped")
               .arg(alarms::EventWord(event.type), alarms::KindWord(event.kind)));
    return;
  }
  queue_.push_back(Run{command_, timeoutMs_, AlarmEnvironment(event, module_)});
  StartNext();
}

void AlarmCommand::StartNext() {
  if (process_ || queue_.empty()) return;
  const Run run = queue_.front();
  queue_.pop_front();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Run values replace system variables of the same name.
  env.insert(run.env);

  process_ = new QProcess(context_.get());
  process_->setProcessEnvironment(env);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->setStandardInputFile(QProcess::nullDevice());
  // A group of its own, so that a run over time ends with everything it
  // started.
  process_->setChildProcessModifier([] { ::setpgid(0, 0); });
  QObject::connect(process_, &QProcess::readyReadStandardOutput, context_.get(),
                   [this] { Output(); });
  QObject::connect(process_, &QProcess::finished, context_.get(),
                   [this](int code, QProcess::ExitStatus status) {
                     QString failure;
                     // Checked first because a run killed for time would otherwise report as a
                     // crash.
                     if (overTime_) {
                       failure = QStringLiteral("ran over its time limit of %1 s and was stopped")
                                     .arg(static_cast<double>(runTimeoutMs_) / 1000);
                     } else if (status == QProcess::CrashExit) {
                       failure = QStringLiteral("was ended by a signal");
                     } else if (code != 0) {
                       failure = QStringLiteral("exited with status %1").arg(code);
                     }
                     Finished(failure);
                   });
  QObject::connect(process_, &QProcess::errorOccurred, context_.get(),
                   [this](QProcess::ProcessError error) {
                     // Only a failed start comes without "finished".
                     if (error == QProcess::FailedToStart) {
                       // Other errors are followed by finished, which reports them.
                       Finished(QStringLiteral("could not start: ") + process_->errorString());
                     }
                   });
  // Per-run state is reset before start, since a failed start can call Finished from within start
  // and set process_ to null, which the checks below allow for.
  overTime_ = false;
  linesLogged_ = 0;
  partialLine_.clear();
  startedMs_ = now_();
  runTimeoutMs_ = run.timeoutMs;
  process_->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), run.command});
  // start() returns once the shell runs (or failed to), so the group is
  // made by now. Its number is kept: the shell's own is gone once it ends.
  if (process_) group_ = static_cast<pid_t>(process_->processId());
  if (process_) {
    // Clamped to the largest int milliseconds, about 24.8 days: a limit of 3000000000 ms arms
    // 2147483647.
    timer_->start(
        static_cast<int>(std::min<int64_t>(runTimeoutMs_, std::numeric_limits<int>::max())));
  }
}

void AlarmCommand::Output() {
  partialLine_ += process_->readAllStandardOutput();
  const auto logLine = [this](const QByteArray& line) {
    // At most kMaxLogLines lines, then one notice; the count keeps rising so the notice is never
    // repeated.
    if (linesLogged_ < kMaxLogLines) {
      log_(QStringLiteral("alarm command: ") + QString::fromUtf8(line).trimmed());
    } else if (linesLogged_ == kMaxLogLines) {
      log_(QStringLiteral("alarm command: more output, not logged"));
    }
    ++linesLogged_;
  };
  qsizetype end;
  // A newline ends a line and is dropped; with none, over 4096 bytes are logged in 4096-byte
  // pieces: 5000 bytes log 4096 and hold 904.
  while ((end = partialLine_.indexOf('\n')) >= 0 || partialLine_.size() > kMaxLineBytes) {
    const qsizetype cut = end >= 0 ? end : kMaxLineBytes;
    logLine(partialLine_.left(cut));
    partialLine_.remove(0, end >= 0 ? cut + 1 : cut);
  }
}

void AlarmCommand::Finished(const QString& exitFailure) {
  // A second report for the same run does nothing.
  if (!process_) return;
  QString failure = exitFailure;
  // What the shell left behind in its group goes with it. The group's
  // number cannot be handed to a new process while anything is in the
  // group, so this reaches only what the run started.
  if (EndGroup() && failure.isEmpty()) {
    failure = QStringLiteral("left processes running in its group; they were ended");
  }
  group_ = 0;
  // Reads what is left, then adds a newline so an unfinished last line is logged too.
  Output();
  if (!partialLine_.isEmpty()) {
    partialLine_ += '\n';
    Output();
  }
  timer_->stop();
  // deleteLater because this may run inside the process's own signal.
  process_->disconnect(context_.get());
  process_->deleteLater();
  process_ = nullptr;
  if (!failure.isEmpty()) {
    Failed(failure);
  } else if (failing_) {
    log_(QStringLiteral("alarm command works again (%1 later failures not logged)")
             .arg(unreported_));
    failing_ = false;
    unreported_ = 0;
  }
  StartNext();
}

void AlarmCommand::Failed(const QString& what) {
  if (failing_) {
    ++unreported_;
    return;
  }
  log_(QStringLiteral("alarm command %1; further failures are not logged until a run succeeds")
           .arg(what));
  failing_ = true;
}

void AlarmCommand::Advance(int64_t nowMs) {
  // overTime_ makes the kill happen once; the resulting finished reports the run as over time.
  if (process_ && !overTime_ && nowMs - startedMs_ >= runTimeoutMs_) {
    overTime_ = true;
    EndGroup();
  }
}

bool AlarmCommand::EndGroup() {
  // The negative pid addresses the whole group; kill succeeds only when some process is still in
  // it.
  return group_ > 0 && ::kill(-group_, SIGKILL) == 0;
}

}  // namespace notify
