// One connection to an MQTT broker, run off the caller's thread: Publish
// only puts a message in a bounded queue and returns at once, whatever the
// broker does (down, slow, refusing), and a thread of the client's own does
// all the network work with libmosquitto (docs/mqtt.md says why that
// library): connecting, TLS, reconnecting with a growing wait, the last
// will, and the retained state published again after every reconnect.
//
// What the client says (a failure to connect, a TLS refusal, messages
// dropped) goes to the log function once per episode, never once per
// attempt; the log function is called on either thread. Commands
// come to the caller on the thread that made the client (which must run a
// Qt event loop), never retained ones.
#ifndef QUORVIN_MQTT_CLIENT_H
#define QUORVIN_MQTT_CLIENT_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "mqtt/Settings.h"
#include "mqtt/Topics.h"

namespace mqtt {

struct ClientOptions {
  Settings settings;
  QByteArray password;      // empty: none
  QByteArray willTopic;     // gets "online" at each connect, "offline" as the will and at Stop
  QByteArray commandTopic;  // subscribed at each connect; empty: none
  std::function<void(const QString& line)> log;  // from either thread: thread-safe
  // On the creating thread, for each command not retained: its payload, cut
  // to kLongestCommandBytes + 1 bytes (mqtt::ReadCommand refuses it then).
  std::function<void(const QByteArray& payload)> onCommand;
  size_t queueCapacity = 512;  // messages waiting for the client's thread
  size_t inFlightLimit = 100;  // messages handed to the broker and not yet acknowledged
};

class Client {
 public:
  explicit Client(ClientOptions options);
  // Stop, when not stopped yet.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the client's thread, which connects at once. Call once.
  void Start();

  // Queues `message` for the broker; never blocks on the network. A
  // retained message is kept as the topic's latest, and published again at
  // every reconnect. Returns false when the queue is full: the message is
  // dropped and counted (the first of a run of drops is said).
  bool Publish(Message message);

  // Publishes "offline" to the will topic after what is queued, disconnects
  // and ends the thread, waiting at most `waitMs` (milliseconds) for it;
  // a thread that does not end by then is left to end by itself. Called on
  // the creating thread; no command arrives after it.
  void Stop(int waitMs = 2000);

  // How many messages were dropped in all (queue full, or not retained and
  // the broker not connected).
  uint64_t Dropped() const;
  // Whether the broker has the connection now.
  bool Connected() const;

  // What the caller's thread and the client's share (Client.cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  QObject receiver_;  // commands are delivered through its thread's event loop
  bool stopped_ = false;
};

}  // namespace mqtt

#endif
