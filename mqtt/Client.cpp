/*
 * Runs one MQTT connection on a thread of its own. Start launches the thread, which wraps the
 * Shared block in a Worker that owns the libmosquitto handle. Publish and Stop run on the caller's
 * thread and reach the Worker only through that block, under its mutex, then write to an eventfd
 * to wake the Worker's poll. The Worker loops: it connects, backs off after a failure, drains the
 * queue into libmosquitto and polls the socket. At each connect it republishes "online" and every
 * retained message. Commands from the broker come back through a posted function queued on the
 * caller's event loop. Stop sets stopping and waits for finished, which each return from Run sets.
 */
#include "mqtt/Client.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace mqtt {

using Clock = std::chrono::steady_clock;

// Held by a shared_ptr in both the Client and the thread's lambda, so a thread that Stop detaches
// can keep using it after the Client is gone.
struct Client::Shared {
  explicit Shared(ClientOptions o) : options(std::move(o)) {}
  ~Shared() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // Adds one to the eventfd counter, which makes the poll in Step return. The write's result is
  // ignored: a Worker that misses a wake still comes round within its poll time-out of at most a
  // second.
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
  }
  void Say(const QString& line) const {
    if (options.log) options.log(QStringLiteral("mqtt: ") + line);
  }

  const ClientOptions options;
  int wakeFd = -1;
  std::mutex mutex;  // guards everything below it
  std::condition_variable finishedCv;
  std::deque<Message> queue;
  bool stopping = false;
  bool finished = false;
  // The total that Dropped reports: queue-full refusals in Publish plus non-retained messages
  // drained while not connected.
  uint64_t dropped = 0;
  uint64_t droppedInRun = 0;  // since the queue last had room
  std::function<void(const QByteArray&)> post;
  // Atomic because Connected and the send loop in Drain read it without the mutex, while the
  // callbacks and Failed write it on the Worker's thread.
  std::atomic<bool> connected{false};
};

namespace {

// The client's thread: owns the libmosquitto handle, which no other thread
// touches.
class Worker {
 public:
  explicit Worker(std::shared_ptr<Client::Shared> shared) : s_(std::move(shared)) {}

  // Every return goes through Finish, so the wait in Stop can end whichever way setup goes.
  void Run() {
    const Settings& settings = s_->options.settings;
    // Clean session is on, and the Worker itself is the callback data that the static callbacks
    // cast back.
    mosq_ = mosquitto_new(settings.clientId.toUtf8().constData(), true, this);
    if (mosq_ == nullptr) {
      s_->Say(
          QStringLiteral("cannot make a client: %1").arg(QString::fromLocal8Bit(strerror(errno))));
      Finish();
      return;
    }
    mosquitto_connect_callback_set(mosq_, &Worker::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &Worker::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &Worker::OnPublish);
    mosquitto_message_callback_set(mosq_, &Worker::OnMessage);
    mosquitto_log_callback_set(mosq_, &Worker::OnLog);
    // A password is handed over only with a username; an empty password is passed as null.
    if (!settings.username.isEmpty())
      mosquitto_username_pw_set(
          mosq_, settings.username.toUtf8().constData(),
          s_->options.password.isEmpty() ? nullptr : s_->options.password.constData());
    // 7 is the length of "offline". It is registered retained, at the configured QoS, for the
    // broker to publish if the connection drops without a disconnect.
    mosquitto_will_set(mosq_, s_->options.willTopic.constData(), 7, "offline", settings.qos, true);
    if (settings.Tls()) {
      const QByteArray ca = settings.caFile.toLocal8Bit();
      const QByteArray cert = settings.certFile.toLocal8Bit();
      const QByteArray key = settings.keyFile.toLocal8Bit();
      // No CA directory and no key-password callback. ReadSettings leaves the certificate and key
      // either both set or both empty.
      const int rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr,
                                       cert.isEmpty() ? nullptr : cert.constData(),
                                       key.isEmpty() ? nullptr : key.constData(), nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        s_->Say(QStringLiteral("TLS cannot be set up (ca_file %1): %2; not connecting")
                    .arg(settings.caFile, Why(rc)));
        // A TLS setup failure ends the thread without ever trying to connect.
        mosquitto_destroy(mosq_);
        Finish();
        return;
      }
    }
    Loop();
    Close();
    mosquitto_destroy(mosq_);
    Finish();
  }

 private:
  // Each round checks stopping under the mutex, connects when no socket is open and the back-off
  // time has come, drains the queue, then polls. While not open, the poll waits only until the
  // next attempt, clamped to 0..1000 ms: 2300 ms left waits 1000, and an overdue attempt waits 0.
  void Loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (s_->stopping) return;
      }
      if (!open_ && Clock::now() >= nextAttempt_) Connect();
      Drain(false);
      int timeoutMs = 1000;
      if (!open_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - Clock::now());
        timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
      }
      Step(timeoutMs);
    }
  }

  // One wait for the socket or the caller, then what the socket has.
  void Step(int timeoutMs) {
    // Slot 0, the wake eventfd, is always polled. Slot 1 is the broker socket, filled in only
    // while open, and it asks for POLLOUT only when libmosquitto has bytes waiting to go.
    pollfd fds[2] = {{s_->wakeFd, POLLIN, 0}, {-1, 0, 0}};
    const int fd = open_ ? mosquitto_socket(mosq_) : -1;
    if (open_ && fd < 0) {
      // The library closed the connection by itself (a keepalive that got
      // no answer): the same as any other loss.
      Failed(QStringLiteral("the connection was closed"));
      return;
    }
    nfds_t n = 1;
    if (fd >= 0) {
      fds[1] = {fd, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
      n = 2;
    }
    // An EINTR falls through with all revents zero, so only the misc step below runs for the
    // socket.
    if (poll(fds, n, timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd counter to zero, so pending wakes do not keep the next poll
      // returning at once.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(s_->wakeFd, &count, sizeof count);
    }
    if (fd < 0) return;
    int rc = MOSQ_ERR_SUCCESS;
    // A read also happens on an error or a hang-up, so that the library sees the closed socket.
    // Any failing code from the read, write or misc step counts as a lost connection.
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) Failed(Why(rc));
  }

  void Connect() {
    const Settings& settings = s_->options.settings;
    // Cleared so that the reason for this attempt carries only what the log callback says from now
    // on.
    lastError_.clear();
    const int rc = mosquitto_connect_async(mosq_, settings.host.toUtf8().constData(), settings.port,
                                           kKeepAliveS);
    if (rc == MOSQ_ERR_SUCCESS) {
      // open_ means only that a socket exists; the broker has not answered yet. up_ and connected
      // are set in OnConnect.
      open_ = true;
      return;
    }
    Failed(Why(rc));
  }

  // A connection that could not be made or was lost: said once until the
  // next connect, tried again after a wait that doubles up to a minute.
  void Failed(const QString& why) {
    s_->connected = false;
    // Tells a lost connection apart from one never made, for the wording of the message.
    const bool was = up_;
    up_ = false;
    open_ = false;
    mosquitto_disconnect(mosq_);
    const Settings& settings = s_->options.settings;
    const QString reason = lastError_.isEmpty() ? why : lastError_ + QStringLiteral("; ") + why;
    // saidDown_ keeps this to one message per episode; OnConnect clears it again.
    if (!saidDown_) {
      s_->Say(QStringLiteral("%1 the broker at %2:%3: %4; trying again, waiting up to a minute "
                             "between tries")
                  .arg(was ? QStringLiteral("lost") : QStringLiteral("cannot connect to"),
                       settings.host, QString::number(settings.port), reason));
      saidDown_ = true;
    }
    lastError_.clear();
    // The current back-off is used and then doubled: 1000, 2000, 4000 … 32000, then 60000 ms from
    // there on, until OnConnect resets it to 1000.
    nextAttempt_ = Clock::now() + std::chrono::milliseconds(backoffMs_);
    backoffMs_ = std::min(backoffMs_ * 2, kLongestWaitMs);
  }

  // Takes the caller's messages: to the broker when connected (no more
  // than the in-flight limit allows, unless `all`), else the retained ones
  // kept for the reconnect and the others dropped.
  void Drain(bool all) {
    std::deque<Message> batch;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      const bool up = s_->connected;
      // Room starts as the whole queue, so while down, or with `all`, every message is taken. When
      // connected: with a limit of 100, 97 in flight and 10 queued, room is 3. The comparison
      // keeps the size_t subtraction from wrapping.
      size_t room = s_->queue.size();
      if (up && !all)
        room = inFlight_ >= s_->options.inFlightLimit
                   ? 0
                   : std::min(room, s_->options.inFlightLimit - inFlight_);
      for (size_t i = 0; i < room; ++i) {
        batch.push_back(std::move(s_->queue.front()));
        s_->queue.pop_front();
      }
      // While down, only the non-retained messages are counted as dropped; retained ones are kept
      // by Remember below.
      if (!up)
        for (const Message& m : batch)
          if (!m.retain) ++s_->dropped;
      // A run of drops is reported over only once the queue falls below half its capacity (under
      // 256 of 512), so a queue hovering near full does not report on every message.
      if (s_->droppedInRun > 0 && s_->queue.size() < s_->options.queueCapacity / 2) {
        s_->Say(QStringLiteral("the queue to the broker has room again; %1 messages were dropped")
                    .arg(s_->droppedInRun));
        s_->droppedInRun = 0;
      }
    }
    // Sent outside the mutex, so Publish never waits while libmosquitto works.
    for (Message& m : batch) {
      if (m.retain) Remember(m);
      if (s_->connected) Send(m);
    }
  }

  // Keeps one message per retained topic and replaces its payload in place, so the replay order
  // stays each topic's first-publish order. The list only grows.
  void Remember(const Message& m) {
    for (Message& kept : retained_) {
      if (kept.topic == m.topic) {
        kept.payload = m.payload;
        return;
      }
    }
    retained_.push_back(m);
  }

  // Returns the message id, or -1 when libmosquitto refuses. Only accepted messages raise
  // inFlight_, and OnPublish lowers it again.
  int Send(const Message& m) {
    int mid = 0;
    const int rc =
        mosquitto_publish(mosq_, &mid, m.topic.constData(), static_cast<int>(m.payload.size()),
                          m.payload.constData(), s_->options.settings.qos, m.retain);
    if (rc == MOSQ_ERR_SUCCESS) ++inFlight_;
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
  }

  // A clean stop: what is queued, then "offline", then the disconnect, in
  // a bounded time.
  void Close() {
    // Without a connection there is nothing to flush and no disconnect to send.
    if (!s_->connected) return;
    Drain(true);
    // The id is kept so that OnPublish can mark the "offline" message done.
    offlineMid_ = Send({s_->options.willTopic, QByteArrayLiteral("offline"), true});
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
    // With QoS above 0 the loop waits for the "offline" acknowledgement; with QoS 0, until
    // libmosquitto has nothing left to write. Either way it stops within 1500 ms or when the
    // connection drops.
    const bool acknowledged = s_->options.settings.qos > 0;
    while (s_->connected && Clock::now() < deadline &&
           (acknowledged ? !offlineSent_ : mosquitto_want_write(mosq_)))
      Step(50);
    mosquitto_disconnect(mosq_);
    // Up to four more 50 ms steps let the DISCONNECT packet itself go out while the socket is
    // still open.
    for (int i = 0; i < 4 && open_ && mosquitto_want_write(mosq_); ++i) Step(50);
    s_->connected = false;
  }

  // Set under the mutex and notified, so the predicate wait in Stop cannot miss it.
  void Finish() {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->finished = true;
    s_->finishedCv.notify_all();
  }

  static QString Why(int rc) {
    // Only when errno holds a code do the system's words give the reason.
    if (rc == MOSQ_ERR_ERRNO && errno != 0) return QString::fromLocal8Bit(strerror(errno));
    // Codes libmosquitto's own table leaves as "Unknown error": a broker
    // that stopped answering says so here rather than in those words.
    if (rc == MOSQ_ERR_KEEPALIVE)
      return QStringLiteral(
          "the broker stopped answering (nothing came back within the "
          "keep-alive time)");
    if (rc == MOSQ_ERR_ERRNO) return QStringLiteral("the connection ended");
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text.startsWith(QLatin1String("Unknown error")))
      return QStringLiteral("the connection ended (libmosquitto's error %1)").arg(rc);
    // The trailing period is dropped because the text ends up inside a longer sentence.
    if (text.endsWith(u'.')) text.chop(1);
    return text;
  }

  static void OnConnect(mosquitto*, void* self, int rc) {
    auto* w = static_cast<Worker*>(self);
    // A refusal is only noted here; Failed puts it first in its message when the loss is handled.
    if (rc != 0) {
      w->lastError_ = QStringLiteral("the broker refused the connection: %1")
                          .arg(QString::fromUtf8(mosquitto_connack_string(rc)));
      return;
    }
    const Settings& settings = w->s_->options.settings;
    w->s_->connected = true;
    w->up_ = true;
    // Reset because, with a clean session, nothing sent before this connect is still owed an
    // acknowledgement.
    w->inFlight_ = 0;
    w->backoffMs_ = kFirstWaitMs;
    // Reported on the first connect and after each reported failure, never on a quiet reconnect.
    if (w->saidDown_ || !w->saidUp_)
      w->s_->Say(QStringLiteral("connected to the broker at %1:%2 as %3%4")
                     .arg(settings.host, QString::number(settings.port), settings.clientId,
                          settings.Tls() ? QStringLiteral(" (TLS)") : QString()));
    w->saidDown_ = false;
    w->saidUp_ = true;
    // "online" goes first, then each retained topic's latest. These sends raise inFlight_ without
    // checking the limit.
    w->Send({w->s_->options.willTopic, QByteArrayLiteral("online"), true});
    for (const Message& m : w->retained_) w->Send(m);
    // Subscribed again at each connect, since a clean session keeps no subscriptions.
    if (!w->s_->options.commandTopic.isEmpty())
      mosquitto_subscribe(w->mosq_, nullptr, w->s_->options.commandTopic.constData(), settings.qos);
  }

  static void OnDisconnect(mosquitto*, void* self, int) {
    // Only the flag is cleared; the loss itself is handled when Step next finds no socket or a
    // failing loop call.
    static_cast<Worker*>(self)->s_->connected = false;
  }

  static void OnPublish(mosquitto*, void* self, int mid) {
    auto* w = static_cast<Worker*>(self);
    // The guard stops the count from wrapping below zero when an acknowledgement arrives after
    // inFlight_ was reset.
    if (w->inFlight_ > 0) --w->inFlight_;
    if (mid == w->offlineMid_) w->offlineSent_ = true;
  }

  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* w = static_cast<Worker*>(self);
    // Only an exact match with the command topic is accepted.
    if (message->topic == nullptr || w->s_->options.commandTopic != message->topic) return;
    // A retained command is an old one: whoever sent it is not asking now.
    if (message->retain) {
      if (!w->saidRetained_)
        w->s_->Say(QStringLiteral("a retained command on %1 was ignored (commands are obeyed "
                                  "only as they are sent; clear it with an empty retained "
                                  "message)")
                       .arg(QString::fromUtf8(message->topic)));
      w->saidRetained_ = true;
      return;
    }
    // One byte more than the longest command obeyed tells one too long,
    // without holding on to a long payload.
    const QByteArray payload(static_cast<const char*>(message->payload),
                             std::min<qsizetype>(message->payloadlen, kLongestCommandBytes + 1));
    std::function<void(const QByteArray&)> post;
    {
      std::lock_guard<std::mutex> lock(w->s_->mutex);
      // Copied under the mutex because Stop clears it from the other thread; it is called only
      // after the lock is released.
      post = w->s_->post;
    }
    if (post) post(payload);
  }

  static void OnLog(mosquitto*, void* self, int level, const char* text) {
    // Keeps only the latest error or warning line, for the next failure message.
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr)
      static_cast<Worker*>(self)->lastError_ = QString::fromUtf8(text);
  }

  static constexpr int kKeepAliveS = 30;
  static constexpr int kFirstWaitMs = 1000;
  static constexpr int kLongestWaitMs = 60000;
  static constexpr int kCloseWaitMs = 1500;

  std::shared_ptr<Client::Shared> s_;
  mosquitto* mosq_ = nullptr;
  bool open_ = false;  // a socket is there (connecting or connected)
  bool up_ = false;    // the broker took the connection, and it has not failed since
  // Starts at now, so the first round connects at once.
  Clock::time_point nextAttempt_ = Clock::now();
  int backoffMs_ = kFirstWaitMs;
  size_t inFlight_ = 0;
  QVector<Message> retained_;  // each retained topic's latest, in first-published order
  QString lastError_;          // libmosquitto's own words on the last failure
  bool saidDown_ = false;
  bool saidUp_ = false;
  bool saidRetained_ = false;
  // Stays -1 until Close sends "offline", and also when that send is refused.
  int offlineMid_ = -1;
  bool offlineSent_ = false;
};

}  // namespace

Client::Client(ClientOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {
  // Non-blocking, so the read in Step cannot block once a wake has already been consumed.
  shared_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Client::~Client() {
  Stop();
}

void Client::Start() {
  // Initialises libmosquitto before the thread can create a handle.
  mosquitto_lib_init();
  if (shared_->options.onCommand) {
    QObject* receiver = &receiver_;
    auto onCommand = shared_->options.onCommand;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Wraps onCommand in a queued invocation on receiver_, so each command runs on the thread that
    // owns receiver_, the one that made the client.
    shared_->post = [receiver, onCommand](const QByteArray& payload) {
      QMetaObject::invokeMethod(
          receiver, [onCommand, payload] { onCommand(payload); }, Qt::QueuedConnection);
    };
  }
  // The lambda takes its own copy of the shared_ptr.
  thread_ = std::thread([shared = shared_] { Worker(shared).Run(); });
}

bool Client::Publish(Message message) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // After Stop, messages are refused without being counted as dropped.
    if (shared_->stopping) return false;
    if (shared_->queue.size() >= shared_->options.queueCapacity) {
      ++shared_->dropped;
      // The post-increment makes only the first drop of a run speak; Drain sets droppedInRun back
      // to zero.
      if (shared_->droppedInRun++ == 0)
        shared_->Say(QStringLiteral("the broker does not keep up: the queue of %1 messages is "
                                    "full, and newer ones are dropped until it has room")
                         .arg(shared_->options.queueCapacity));
      return false;
    }
    shared_->queue.push_back(std::move(message));
  }
  // Woken after the lock is released, so the Worker can take the message straight away.
  shared_->Wake();
  return true;
}

void Client::Stop(int waitMs) {
  // A second call, including the one from the destructor, does nothing.
  if (stopped_) return;
  stopped_ = true;
  // Without Start there is no thread to stop.
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  // Cleared so that the Worker posts no command once the message it may already hold is handled.
  shared_->post = nullptr;
  shared_->Wake();
  // Waits for Finish, at most waitMs. A thread still running is detached; the Shared block it
  // holds stays alive.
  const bool ended = shared_->finishedCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                                                  [this] { return shared_->finished; });
  lock.unlock();
  if (ended)
    thread_.join();
  else
    thread_.detach();  // it owns what it uses, and ends by itself
}

uint64_t Client::Dropped() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->dropped;
}

bool Client::Connected() const {
  // A read of the atomic flag, taken without the mutex.
  return shared_->connected;
}

}  // namespace mqtt
