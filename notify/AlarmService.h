// The alarms as the program runs them: the engine, the desktop notifier
// and the operator's command, put together from one AlarmSettings, with a
// timer that lets time pass for all three. The program feeds Engine() with
// the controller's events and the operator's actions, and adds its own
// listeners (the window's title, the record, the status files) to it.
//
// With `enabled` false nothing runs: no notifier, no command, no timer.
// Runs on the thread of a Qt event loop; every call from that thread.
#ifndef QUORVIN_NOTIFY_ALARMSERVICE_H
#define QUORVIN_NOTIFY_ALARMSERVICE_H

#include <QDBusConnection>
#include <QTimer>
#include <memory>

#include "alarms/AlarmEngine.h"
#include "notify/AlarmCommand.h"
#include "notify/DesktopNotifier.h"

namespace notify {

class AlarmService {
 public:
  using Log = std::function<void(const QString&)>;
  // The bus the notifications go over, asked for only once notifications
  // are turned on: a program with alarms off does not touch D-Bus.
  using BusSource = std::function<QDBusConnection()>;

  // How often time is let pass while alarms are on: well under the
  // refresh, so that a lost module is told within its seconds, and rare
  // enough to cost nothing.
  static constexpr int kTickMs = 1000;

  // `bus`: returns QDBusConnection::sessionBus(). `now`: milliseconds since the
  // epoch on the clock that stamps the controller's events. `log`: one line
  // for the program's log. `desktopEntry`: as DesktopNotifier takes it.
  // `module`: a named module's name, which the notifications and the
  // command's QUORVIN_MODULE carry; empty for the default module.
  AlarmService(const alarms::AlarmSettings& settings, BusSource bus, alarms::WallTime now, Log log,
               QString desktopEntry = {}, QString module = {});
  ~AlarmService();

  AlarmService(const AlarmService&) = delete;
  AlarmService& operator=(const AlarmService&) = delete;

  alarms::AlarmEngine& Engine() { return engine_; }

  // New settings (from the Alarms dialog) in force from now on: the engine
  // takes them as SetSettings does; the notifier and the command come and go
  // with `enabled`, `notify` and `command`, after they have heard the clears
  // of the alarms turned off; command runs already waiting or going finish.
  void Apply(const alarms::AlarmSettings& settings);

  // Lets time pass for the engine, the notifier and the command; the timer
  // calls it with the clock's time.
  void Advance(int64_t nowMs);

  bool Notifying() const { return notifier_ != nullptr; }
  // Whether raises and clears from now on run the command.
  bool Commanding() const { return commanding_; }

 private:
  BusSource bus_;
  alarms::WallTime now_;
  Log log_;
  QString desktopEntry_;
  QString module_;
  alarms::AlarmEngine engine_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<AlarmCommand> command_;
  bool commanding_ = false;
  QTimer timer_;
};

}  // namespace notify

#endif
