// A client of the control socket for tests that run the server on the same
// thread: it never blocks, and hands the thread to the server's messages
// while it waits for an answer.
#ifndef QUORVIN_TESTS_CONTROL_TESTCLIENT_H
#define QUORVIN_TESTS_CONTROL_TESTCLIENT_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <optional>

#include "controlsocket/Protocol.h"
#include "tests/support/VirtualClock.h"

class TestClient {
 public:
  explicit TestClient(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), name.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TestClient() { ::close(fd_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return connected_; }
  void Send(const QByteArray& bytes) {
    ASSERT_EQ(::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
  }
  void Ask(const controlsocket::Request& request) { Send(controlsocket::FormatRequest(request)); }
  void EndSending() { ::shutdown(fd_, SHUT_WR); }

  // The next answer line (without its "\n"), letting the server's messages
  // run without moving the clock; nothing when the server closed first or
  // sent nothing in `passes` turns.
  std::optional<QByteArray> Line(VirtualClock& clock, int passes = 400) {
    for (int i = 0; i < passes; ++i) {
      clock.ProcessMessages();
      if (auto line = TakeLine()) return line;
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(buffer, n);
        if (auto line = TakeLine()) return line;
        continue;
      }
      if (n == 0) {
        closed_ = true;
        return std::nullopt;
      }
      ::usleep(250);
    }
    return std::nullopt;
  }
  std::optional<controlsocket::Answer> Answer(VirtualClock& clock, int passes = 400) {
    const auto line = Line(clock, passes);
    return line ? controlsocket::ParseAnswer(*line) : std::nullopt;
  }
  // Whether the server has closed the connection (having read what was left).
  bool Closed(VirtualClock& clock) {
    while (!closed_ && Line(clock, 40)) {
    }
    return closed_;
  }

 private:
  std::optional<QByteArray> TakeLine() {
    const qsizetype end = in_.indexOf('\n');
    if (end < 0) return std::nullopt;
    QByteArray line = in_.left(end);
    in_.remove(0, end + 1);
    return line;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  QByteArray in_;
};

#endif
