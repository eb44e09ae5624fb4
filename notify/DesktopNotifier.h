// Desktop notifications of the alarms, through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus).
//
// A raise shows a notification with critical urgency (normal for the
// "press Set" notice) that does not expire; it is shown again every repeat
// interval until the alarm is acknowledged or clears. A clear replaces the
// alarm's notification with one of normal urgency. Each alarm keeps one
// notification: a repeat replaces the one before (or shows a new one when
// the person closed it).
//
// Calls are asynchronous: a notification server that hangs never holds up
// the caller. Without a session bus or without the service, the notifier
// says so once through its log and goes on; it tries again at the next
// notification, and says once when notifications work again.
//
// Runs on the thread of a Qt event loop (the replies and the repeat timer
// come through it); every call from that thread.
#ifndef QUORVIN_NOTIFY_DESKTOPNOTIFIER_H
#define QUORVIN_NOTIFY_DESKTOPNOTIFIER_H

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "alarms/AlarmTypes.h"

namespace notify {

class DesktopNotifier final : public alarms::AlarmListener {
 public:
  // One line for the program's log (no line end).
  using Log = std::function<void(const QString&)>;

  // `bus`: QDBusConnection::sessionBus() in the program, a test's own bus
  // in tests. `desktopEntry`: the desktop entry's name without ".desktop",
  // sent as a hint so that the desktop shows the program's icon; empty:
  // none. `repeatMs` 0 shows each raise once. `module`: a named module's
  // name, put before each summary ("bath: Sensor 1 off the set point");
  // empty for the default module.
  DesktopNotifier(QDBusConnection bus, alarms::WallTime now, Log log, int64_t repeatMs,
                  QString desktopEntry = {}, QString module = {});
  ~DesktopNotifier() override;

  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // A new repeat interval, from the next repeat on.
  void SetRepeat(int64_t repeatMs);

  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

  // Shows again what is due by `nowMs`. The notifier's own timer calls it
  // with the clock's time; a test that drives the clock calls it itself.
  void Advance(int64_t nowMs);
  // When Advance() will next show something; nothing when no repeat waits.
  std::optional<int64_t> NextDueMs() const;

  // Calls sent whose answer has not come yet, for tests.
  int Waiting() const { return waiting_; }

 private:
  struct Shown {
    alarms::AlarmEvent raise;
    uint32_t id = 0;         // the server's id of its notification; 0: none yet
    uint64_t sendCount = 0;  // which call's answer gives `id`
    int64_t lastShownMs = 0;
    bool acknowledged = false;
  };
  using Key = std::pair<alarms::Kind, int>;

  void Send(const alarms::AlarmEvent& event, Shown* shown);
  void Answered(const Key& key, uint64_t sendCount, uint32_t id, const QString& error);
  void Schedule();

  QDBusConnection bus_;
  alarms::WallTime now_;
  Log log_;
  int64_t repeatMs_;
  QString desktopEntry_;
  QString module_;
  std::map<Key, Shown> shown_;
  uint64_t sends_ = 0;
  int waiting_ = 0;
  bool failing_ = false;
  // Parent of the calls' watchers and the timer: deleting it first drops
  // every answer still on its way.
  std::unique_ptr<QObject> context_;
  QTimer* timer_;
};

}  // namespace notify

#endif
