// The broker's client against a broker that takes the connection and then
// never acknowledges a message (a broker that is slow, or stuck): Publish
// never waits for it, the messages beyond the in-flight limit and the
// bounded queue are dropped and counted, the drops are said once, and Stop
// ends in its bounded time. The "broker" is a loopback socket that answers
// the connect and reads everything else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mqtt/Client.h"

namespace {

class SilentBroker {
 public:
  SilentBroker() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentBroker() {
    shutdown(listen_, SHUT_RDWR);
    if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    if (peer_ >= 0) close(peer_);
  }
  int Port() const { return port_; }
  size_t BytesAfterConnect() const { return bytes_; }

 private:
  void Serve() {
    peer_ = accept(listen_, nullptr, nullptr);
    if (peer_ < 0) return;
    char buffer[4096];
    bool answered = false;
    for (;;) {
      const ssize_t n = read(peer_, buffer, sizeof buffer);
      if (n <= 0) return;
      if (!answered) {
        // CONNACK: session not present, accepted.
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        [[maybe_unused]] const ssize_t w = write(peer_, connack, sizeof connack);
        answered = true;
      } else {
        bytes_ += static_cast<size_t>(n);
      }
    }
  }

  int listen_ = -1;
  std::atomic<int> peer_{-1};
  int port_ = 0;
  std::atomic<size_t> bytes_{0};
  std::thread thread_;
};

// A client's options for a broker on the loopback port `port`, with what
// it says kept.
class MqttClientTest : public ::testing::Test {
 protected:
  mqtt::ClientOptions Options(int port) {
    mqtt::ClientOptions options;
    options.settings.host = QStringLiteral("127.0.0.1");
    options.settings.port = port;
    options.settings.clientId = QStringLiteral("quorvin-test");
    options.settings.qos = 1;
    options.willTopic = "t/availability";
    options.queueCapacity = 8;
    options.log = [this](const QString& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      said_ << line;
    };
    return options;
  }
  // How many lines said so far hold `text`.
  int Said(const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(said_.filter(text).size());
  }
  std::string AllSaid() {
    std::lock_guard<std::mutex> lock(mutex_);
    return said_.join(u'\n').toStdString();
  }

 private:
  std::mutex mutex_;
  QStringList said_;
};

TEST_F(MqttClientTest, ABrokerThatNeverAcknowledgesFillsTheBoundedQueueAndNothingWaits) {
  SilentBroker broker;
  mqtt::ClientOptions options = Options(broker.Port());
  options.inFlightLimit = 4;
  mqtt::Client client(options);
  client.Start();
  for (int i = 0; i < 100 && !client.Connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(client.Connected());

  int taken = 0;
  // Slower than the client's thread takes them: only the broker's
  // silence can hold them back.
  for (int i = 0; i < 200; ++i) {
    taken += client.Publish({"t/sensor1", QByteArray::number(i), true}) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // "online" and the first messages are in flight; at most the queue's
  // capacity and the in-flight limit's worth were taken.
  EXPECT_LE(taken, 8 + 4);
  EXPECT_GE(client.Dropped(), 200u - 8 - 4);
  EXPECT_EQ(Said(QStringLiteral("does not keep up")), 1) << AllSaid();
  EXPECT_GT(broker.BytesAfterConnect(), 0u);  // what was in flight did go out

  const auto before = std::chrono::steady_clock::now();
  client.Stop(3000);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  EXPECT_FALSE(client.Publish({"t/sensor1", "1", true}));
}

TEST_F(MqttClientTest, NoBrokerAtAllIsSaidOnceAndPublishStillTakesMessages) {
  // A port nobody listens on: bind one, then close it.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);

  const mqtt::ClientOptions options = Options(ntohs(address.sin_port));
  mqtt::Client client(options);
  client.Start();
  // Retained messages while the broker is away are kept for the connect,
  // not piled up in the queue: many more than its capacity are taken.
  int taken = 0;
  for (int i = 0; i < 50; ++i) {
    taken += client.Publish({"t/sensor1", QByteArray::number(i), true}) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(taken, 50);
  client.Stop();
  EXPECT_EQ(Said(QStringLiteral("cannot connect to the broker")), 1) << AllSaid();
}

}  // namespace
