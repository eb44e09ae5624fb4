/*
 * Turns alarm raises, clears and acknowledgements into freedesktop Notify calls on the given bus,
 * keeping one Shown entry per (kind, sensor) for each raised alarm until it clears. OnAlarmEvent
 * updates shown_ and calls Send, which stamps the entry with a new send count and sends the call
 * without waiting. The reply reaches Answered, which keeps the server's id only when the count
 * still matches, so the alarm's next call replaces that notification. Advance sends again the
 * unacknowledged raises whose repeat interval has run out, and Schedule sets the single-shot timer
 * for the earliest of them. failing_ makes a run of failures log once, and the first success after
 * it log once.
 */
#include "notify/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <limits>

namespace notify {
namespace {

constexpr QLatin1StringView kService("org.freedesktop.Notifications");
constexpr QLatin1StringView kPath("/org/freedesktop/Notifications");
// The urgency levels the desktop notification service defines.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;
// Expiry in milliseconds: 0 never, -1 as the server likes.
constexpr int kNeverExpires = 0;
constexpr int kServerDefault = -1;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, alarms::WallTime now, Log log,
                                 int64_t repeatMs, QString desktopEntry, QString module)
    : bus_(std::move(bus)),
      now_(std::move(now)),
      log_(std::move(log)),
      repeatMs_(repeatMs),
      desktopEntry_(std::move(desktopEntry)),
      module_(std::move(module)),
      context_(std::make_unique<QObject>()),
      timer_(new QTimer(context_.get())) {
  timer_->setSingleShot(true);
  // The timer carries no time, so the handler reads the clock itself; the timer is a child of
  // context_ and goes with it.
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { Advance(now_()); });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::SetRepeat(int64_t repeatMs) {
  repeatMs_ = repeatMs;
  Schedule();
}

void DesktopNotifier::OnAlarmEvent(const alarms::AlarmEvent& event) {
  const Key key{event.kind, event.sensor};
  switch (event.type) {
    case alarms::EventType::Raise: {
      Shown& shown = shown_[key];
      // A raise of an alarm already shown keeps the server's id from before, so its notification
      // is replaced rather than doubled; lastShownMs starts the repeat interval at the raise's own
      // time.
      shown = Shown{event, shown.id, 0, event.timeMs, false};
      Send(event, &shown);
      break;
    }
    case alarms::EventType::Clear: {
      auto it = shown_.find(key);
      // A clear for an alarm with no entry sends with a default Shown, id 0, so the server shows a
      // new notification; the entry is erased first, so no answer to this call finds one to
      // update.
      Shown cleared;
      if (it != shown_.end()) {
        cleared = it->second;
        shown_.erase(it);
      }
      Send(event, &cleared);
      break;
    }
    case alarms::EventType::Acknowledge:
      // Acknowledging only ends the repeats, since Advance and NextDueMs skip the entry; the
      // notification already shown stays until the clear replaces it.
      if (auto it = shown_.find(key); it != shown_.end()) it->second.acknowledged = true;
      break;
  }
  // Each event can move the earliest due repeat, so the timer is set again after every one.
  Schedule();
}

void DesktopNotifier::Send(const alarms::AlarmEvent& event, Shown* shown) {
  // Without a bus nothing is sent and no count is stamped; failing_ stays set until Answered gets
  // an answer without error.
  if (!bus_.isConnected()) {
    if (!failing_) {
      log_(QStringLiteral(
          "desktop notifications: no session bus; alarms go on without notifications"));
      failing_ = true;
    }
    return;
  }
  const bool raise = event.type == alarms::EventType::Raise;
  // The Back kind is the notice: a raise of it gets normal urgency, every other raise critical;
  // clears are normal whatever their kind.
  const bool notice = event.kind == alarms::Kind::Back;
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"),
               QVariant::fromValue<uchar>(raise && !notice ? kCritical : kNormal));
  hints.insert(QStringLiteral("category"),
               raise ? QStringLiteral("device.error") : QStringLiteral("device"));
  if (!desktopEntry_.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);

  QString summary = alarms::AlarmTitle(event.kind, event.sensor);
  if (!raise) summary = QStringLiteral("Cleared: ") + summary;
  if (!module_.isEmpty()) summary = module_ + QStringLiteral(": ") + summary;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // Notify's arguments in order: application name, the id to replace (0 asks for a new
  // notification), no icon, summary, body, no actions, the hints, then the expiry: a raise never
  // expires, a clear expires as the server chooses.
  call << QStringLiteral("Quorvin") << static_cast<uint>(shown->id) << QString() << summary
       << alarms::AlarmSentence(event) << QStringList() << hints
       << (raise ? kNeverExpires : kServerDefault);

  // Counts start at 1, so a Shown whose sendCount is still 0 matches no answer.
  const uint64_t sendCount = ++sends_;
  shown->sendCount = sendCount;
  ++waiting_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context_.get());
  const Key key{event.kind, event.sensor};
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                   [this, key, sendCount](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<uint> reply = *w;
                     --waiting_;
                     // A failed call passes id 0 and the error's name and message; a good one
                     // passes the server's id and an empty text, which Answered takes as success.
                     Answered(key, sendCount, reply.isError() ? 0 : reply.value(),
                              reply.isError() ? reply.error().name() + QStringLiteral(": ") +
                                                    reply.error().message()
                                              : QString());
                     // deleteLater rather than delete, because the watcher is still in the middle
                     // of emitting finished.
                     w->deleteLater();
                   });
}

void DesktopNotifier::Answered(const Key& key, uint64_t sendCount, uint32_t id,
                               const QString& error) {
  if (!error.isEmpty()) {
    if (!failing_) {
      log_(QStringLiteral("desktop notifications: %1; alarms go on without notifications")
               .arg(error));
      failing_ = true;
    }
    return;
  }
  if (failing_) {
    log_(QStringLiteral("desktop notifications work again"));
    failing_ = false;
  }
  // The answer to the alarm's latest call names its notification; an answer
  // to an older one, or for an alarm gone since, names nothing we keep.
  auto it = shown_.find(key);
  // Example: a raise sends call 3, then a repeat sends call 4 before 3 is answered; the answer to
  // 3 finds sendCount 4 and is dropped, and only 4's id is kept.
  if (it != shown_.end() && it->second.sendCount == sendCount) it->second.id = id;
}

void DesktopNotifier::Advance(int64_t nowMs) {
  for (auto& [key, shown] : shown_) {
    // Example: with repeatMs_ 60000 and lastShownMs 1000, the alarm is sent again at nowMs 61000
    // or later; repeatMs_ 0 or less turns repeats off altogether.
    if (shown.acknowledged || repeatMs_ <= 0 || nowMs - shown.lastShownMs < repeatMs_) continue;
    shown.lastShownMs = nowMs;
    Send(shown.raise, &shown);
  }
  Schedule();
}

std::optional<int64_t> DesktopNotifier::NextDueMs() const {
  std::optional<int64_t> due;
  if (repeatMs_ <= 0) return due;
  for (const auto& [key, shown] : shown_) {
    if (shown.acknowledged) continue;
    const int64_t when = shown.lastShownMs + repeatMs_;
    due = due ? std::min(*due, when) : when;
  }
  return due;
}

void DesktopNotifier::Schedule() {
  const std::optional<int64_t> due = NextDueMs();
  if (!due) {
    timer_->stop();
    return;
  }
  // A due time already past gives a wait of 0, so the timer fires at the event loop's next turn; a
  // longer wait than int holds is cut to int's largest value, as QTimer takes int milliseconds.
  const int64_t wait = std::clamp<int64_t>(*due - now_(), 0, std::numeric_limits<int>::max());
  timer_->start(static_cast<int>(wait));
}

}  // namespace notify
