// The operator's alarm command: run with /bin/sh -c on every raise and
// clear, with the alarm in its environment, one run at a time in the order
// of the events, never waiting on the caller's thread.
//
// Environment of a run (besides the program's own):
//   QUORVIN_ALARM_EVENT      raise | clear
//   QUORVIN_ALARM_KIND       the kind's word (KindWord)
//   QUORVIN_ALARM_SENSOR     1 or 2; empty for the module's kinds
//   QUORVIN_ALARM_TIME       ISO 8601 local time with milliseconds and the
//                            UTC offset, always as +hh:mm (+00:00 for UTC,
//                            never Z): 2026-10-25T02:30:00.000+01:00
//   QUORVIN_ALARM_CELSIUS    the reading that decided, "." as the decimal
//                            point; empty when none
//   QUORVIN_ALARM_REFERENCE_CELSIUS  the set point or limit; empty when none
//   QUORVIN_ALARM_TITLE      AlarmTitle, for a person
//   QUORVIN_ALARM_TEXT       AlarmSentence, for a person
//   QUORVIN_MODULE           the module's name; "default" for the module
//                            run without --module
// Values reach the command only through the environment, never through its
// text, so that no reading can become a part of a shell command.
//
// A run is a process group of its own, and nothing of it outlives the run:
// when its shell exits, whatever is left in the group is killed (SIGKILL)
// and that is a failure ("left processes running"); past its time limit, or
// when the AlarmCommand is destroyed, the whole group is killed. A process
// that leaves the group (setsid, setpgid) is out of reach. Its
// standard output and error are logged line by line ("alarm command: ..."),
// at most kMaxLogLines a run. A failure (cannot start, non-zero exit, killed,
// over time) is logged once; later failures are counted, not logged, until
// a run succeeds, which is logged with the count. At most kMaxQueued runs
// wait; more are dropped, counted in the same way.
//
// Runs on the thread of a Qt event loop; every call from that thread.
#ifndef QUORVIN_NOTIFY_ALARMCOMMAND_H
#define QUORVIN_NOTIFY_ALARMCOMMAND_H

#include <sys/types.h>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "alarms/AlarmTypes.h"

namespace notify {

class AlarmCommand final : public alarms::AlarmListener {
 public:
  using Log = std::function<void(const QString&)>;

  static constexpr int kMaxLogLines = 50;
  static constexpr int kMaxQueued = 16;

  // `command` empty: nothing runs. `module`: the module's name for
  // QUORVIN_MODULE ("default" for the default module).
  AlarmCommand(QString command, int64_t timeoutMs, alarms::WallTime now, Log log,
               QString module = QStringLiteral("default"));
  // Kills a run still going (its process group), waiting at most a second
  // for its shell to end; runs still queued never start.
  ~AlarmCommand() override;

  AlarmCommand(const AlarmCommand&) = delete;
  AlarmCommand& operator=(const AlarmCommand&) = delete;

  // For the events from now on; runs already waiting or going keep the
  // command and the time limit they were queued with. Empty: nothing more.
  void SetCommand(QString command, int64_t timeoutMs);

  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

  // Kills the run when it is over its time limit at `nowMs`. The command's
  // own timer calls it with the clock's time; a test that drives the clock
  // calls it itself.
  void Advance(int64_t nowMs);

  bool Running() const { return process_ != nullptr; }
  int Queued() const { return static_cast<int>(queue_.size()); }

 private:
  void StartNext();
  void Output();
  void Finished(const QString& exitFailure);
  void Failed(const QString& what);
  // Kills every process left in the run's group; true when there was one.
  bool EndGroup();

  QString command_;
  QString module_;
  int64_t timeoutMs_;
  alarms::WallTime now_;
  Log log_;
  struct Run {
    QString command;
    int64_t timeoutMs;
    QProcessEnvironment env;
  };
  std::deque<Run> queue_;
  std::unique_ptr<QObject> context_;
  QTimer* timer_;
  QProcess* process_ = nullptr;
  pid_t group_ = 0;  // the run's process group; 0 when none
  int64_t startedMs_ = 0;
  int64_t runTimeoutMs_ = 0;
  bool overTime_ = false;
  int linesLogged_ = 0;
  QByteArray partialLine_;
  bool failing_ = false;
  int unreported_ = 0;
};

// The environment a run gets for `event` on `module`, without the program's
// own.
QProcessEnvironment AlarmEnvironment(const alarms::AlarmEvent& event,
                                     const QString& module = QStringLiteral("default"));

}  // namespace notify

#endif
