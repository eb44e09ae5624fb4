// quorvinctl's set with settling, wait and watch, the built program against
// a server on a fake panel whose readings the test gives: what each prints
// and exits with, the options it refuses, an older Quorvin that does not
// wait, and a watch's lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "controlsocket/Server.h"
#include "quorvinctl/Ctl.h"
#include "tests/controlsocket/FakePanel.h"
#include "tests/quorvinctl/RunCtl.h"
#include "tests/support/VirtualClock.h"

namespace {

using controlsocket::Server;
using controlsocket::SetReply;

// Fixture for quorvinctl runs against one socket, quorvin/default.sock in a temporary folder. The
// server is held in a unique_ptr so a test can reset it to stand for Quorvin ending; after a new
// one is made, Listen must be called again.
class QuorvinctlSettle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Start passes this path with --socket, so the socket is never looked up through
    // XDG_RUNTIME_DIR here.
    path = dir.path() + "/quorvin/default.sock";
  }
  void Listen() { ASSERT_EQ(server->Listen(path, Server::Access::Owner), QString()); }

  // Runs quorvinctl `args` with --socket; `during` runs at every turn.
  Ran Start(const QStringList& args, const std::function<void()>& during = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    // --socket and the path go before the test's own args, so every run of this fixture names this
    // socket.
    return RunQuorvinctl(QStringLiteral(QUORVINCTL_PATH), QStringList{"--socket", path} + args, env,
                         clock, during);
  }
  // A reading of `celsius` every 2 s once a wait runs (the server holds the
  // connection), as the module would give them.
  std::function<void()> Readings(double celsius) {
    // Each turn of the run loop with a connection open moves the virtual clock 2 s and gives
    // sensor 1 one reading. No readings arrive before quorvinctl has connected.
    return [this, celsius] {
      if (server->Connections() == 0) return;
      clock.RunFor(2000);
      server->Sensor1Reading(celsius);
    };
  }

  QTemporaryDir dir;
  VirtualClock clock;
  FakePanel panel;
  // Members are built in declaration order, so clock and panel, which the server takes, must stay
  // declared above it.
  std::unique_ptr<Server> server = std::make_unique<Server>(clock, panel);
  QString path;
};

TEST_F(QuorvinctlSettle, ASetThatSettlesSaysWhenAndAWaitWaitsForTheLastSetPoint) {
  Listen();
  // The fake panel answers the Set at once as sent at 30.0, so the settling is all that quorvinctl
  // waits for.
  panel.answerAtOnce = SetReply{SetReply::Sent, 30.0, {}};
  // Readings of exactly 30.0 come every 2 s, and --for 4s needs a 4 s hold inside ±0.2. The regex
  // allows 4 to 6 s because the hold counts from the first reading after the set point went out.
  Ran run =
      Start({"set", "30", "--within", "0.2", "--for", "4s", "--timeout", "1h"}, Readings(30.0));
  EXPECT_EQ(run.status, quorvinctl::kDone) << run.err.toStdString();
  // Its hold counted from the first reading after the set point went out.
  EXPECT_TRUE(QRegularExpression("^set point 30.0 °C sent; settled after [4-6] s \\(sensor 1 "
                                 "read 30.0 °C\\)\n$")
                  .match(run.out)
                  .hasMatch())
      << run.out.toStdString();
  ASSERT_EQ(panel.sets.size(), 1u);

  // Records a set point of 30.0 as sent from elsewhere, so the next wait has a last set point to
  // wait for and sends none itself.
  server->SetPointSent(30.0, true, "quorvinctl:alice");
  // With --for 0, the first reading within ±0.5 settles the wait: 29.6 is 0.4 °C from 30, so it is
  // inside.
  run = Start({"wait", "--within", "0.5", "--for", "0"}, Readings(29.6));
  EXPECT_EQ(run.status, quorvinctl::kDone) << run.err.toStdString();
  EXPECT_TRUE(QRegularExpression("^30.0 °C: settled after [0-2] s \\(sensor 1 read 29.6 °C\\)\n$")
                  .match(run.out)
                  .hasMatch())
      << run.out.toStdString();
  EXPECT_EQ(panel.sets.size(), 1u) << "a wait sends nothing";
}

TEST_F(QuorvinctlSettle, ATimeoutAndAnInterruptionHaveTheirExitStatus) {
  Listen();
  server->SetPointSent(30.0, true, "window");
  // A reading of 29.0 is 1 °C from 30, outside ±0.2, so the hold never starts. Each 2 s step of
  // the virtual clock brings the run closer to its 20 s timeout.
  Ran run = Start({"wait", "--within", "0.2", "--for", "10s", "--timeout", "20s"}, Readings(29.0));
  EXPECT_EQ(run.status, quorvinctl::kTimeout);
  EXPECT_EQ(run.err,
            "quorvinctl: timeout: Not settled at 30 °C in the time given: sensor 1's last "
            "reading, 29 °C, is outside 30 ± 0.2 °C.\n");

  bool interrupted = false;
  // No --timeout is given. The first turn with a connection moves the clock 2 s and sends a new
  // set point, 25, from a program, which ends the wait for 30.
  run = Start({"wait", "--within", "0.2", "--for", "1min"}, [&] {
    if (server->Connections() == 0 || interrupted) return;
    clock.RunFor(2000);
    server->SetPointSent(25.0, true, "program:culture");
    interrupted = true;
  });
  EXPECT_EQ(run.status, quorvinctl::kInterrupted);
  EXPECT_EQ(run.err,
            "quorvinctl: interrupted: program:culture sent the set point 25 °C: the wait for "
            "30 °C ended.\n");
}

// Listen is never called, so the kUsage status can only come from the option checks, before any
// socket is used.
TEST_F(QuorvinctlSettle, RefusesOptionsThatCannotMakeAWait) {
  const struct {
    QStringList args;
    const char* err;
  } cases[] = {
      {{"set", "30", "--within", "0.2"}, "waiting takes --within C and --for DURATION"},
      {{"set", "--within", "0.2", "--for", "5s"}, "set takes one value"},
      {{"wait", "--for", "5min"}, "waiting takes --within C and --for DURATION"},
      {{"wait"}, "waiting takes --within C and --for DURATION"},
      {{"wait", "--within", "x", "--for", "5min"},
       "--within takes degrees above 0 and at most 100, not \"x\""},
      {{"wait", "--within", "0", "--for", "5min"},
       "--within takes degrees above 0 and at most 100, not \"0\""},
      {{"wait", "--within", "0.1", "--for", "5m"},
       "--for takes a duration (such as 90s, 5min, 1h30min) of at most 7d, not \"5m\""},
      {{"wait", "--within", "0.1", "--for", "8d"},
       "--for takes a duration (such as 90s, 5min, 1h30min) of at most 7d, not \"8d\""},
      {{"wait", "--within", "0.1", "--for", "5min", "--timeout", "0"},
       "--timeout takes a duration (such as 90s, 5min, 1h30min) of at most 7d, not \"0\""},
      {{"wait", "--within", "0.1", "--for", "1h", "--timeout", "5min"},
       "--timeout is shorter than --for: it could never settle"},
      {{"wait", "--within", "0.1", "--for"}, "--for needs a value"},
      {{"wait", "--within", "0.1", "--for", "1h", "--hold", "5"}, "unknown option: --hold"},
      {{"watch", "--yaml"}, "watch takes --json alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Ran run = Start(c.args);
    EXPECT_EQ(run.status, quorvinctl::kUsage);
    // Each usage message is the case's text wrapped in the same prefix and the same pointer to
    // --help.
    EXPECT_EQ(run.err, QStringLiteral("quorvinctl: %1 (quorvinctl --help tells the commands)\n")
                           .arg(QString::fromUtf8(c.err)));
  }
}

// A Quorvin from before settling sends the set point and answers at once.
TEST_F(QuorvinctlSettle, ADoneWithoutSettlingIsAFailure) {
  // A bare listening socket at the fixture's path stands for the older Quorvin. It is
  // non-blocking, so accept in the turn callback returns at once while nobody has connected.
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/quorvin"));
  const int old = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), name.size());
  ASSERT_EQ(::bind(old, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(old, 4), 0);
  int client = -1;
  // The first connection is accepted once. Any request then gets a plain done reply that has no
  // settling in it, which quorvinctl must take as a failure.
  const Ran run = Start({"set", "30", "--within", "0.2", "--for", "5min"}, [&] {
    if (client < 0) client = ::accept(old, nullptr, nullptr);
    char line[4096];
    if (client >= 0 && ::recv(client, line, sizeof line, MSG_DONTWAIT) > 0) {
      // sizeof answer - 1 leaves out the terminating NUL, so only the JSON line and its newline go
      // out.
      const char answer[] = "{\"version\":1,\"result\":\"done\",\"set_point_c\":30}\n";
      EXPECT_EQ(::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL), sizeof answer - 1);
    }
  });
  EXPECT_EQ(run.status, quorvinctl::kFailed);
  EXPECT_EQ(run.err, "quorvinctl: " + path +
                         " answered without waiting for the readings to settle (a Quorvin older "
                         "than this quorvinctl); the set point 30 went out\n");
  if (client >= 0) ::close(client);
  ::close(old);
}

TEST_F(QuorvinctlSettle, WatchPrintsEachStatusUntilQuorvinEnds) {
  Listen();
  // Two runs: the first ends by resetting the server, so the second builds a new server and
  // listens again before it starts.
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "--json" : "a person's lines");
    if (!server) {
      server = std::make_unique<Server>(clock, panel);
      Listen();
    }
    int step = 0;
    QStringList args{"watch"};
    if (json) args << "--json";
    const Ran run = Start(args, [&] {
      // The server is null once reset, and it has no connection before quorvinctl connects; both
      // cases skip the turn.
      if (!server || server->Connections() == 0) return;
      clock.RunFor(2000);
      // Steps 1 and 2 push statuses with sensor 1 at 21.0 and then 22.0. Steps 3 and 4 change
      // nothing, and step 5 ends the server. The third printed line therefore holds step 2's 22.0.
      if (++step <= 2) {
        panel.status = {
            {"time", "t"},
            {"module", "up"},
            {"sensors", QJsonArray{QJsonObject{
                            {"sensor", 1}, {"celsius", 20.0 + step}, {"state", "reading"}}}},
            {"set_point_celsius", 21.5},
            {"alarms", QJsonArray{}}};
        server->StatusChanged();
      } else if (step > 4) {
        // Destroying the server closes the watch's connection. quorvinctl reports this as the
        // Quorvin having stopped and exits with kFailed.
        server.reset();  // Quorvin ends
      }
    });
    EXPECT_EQ(run.status, quorvinctl::kFailed);
    EXPECT_EQ(run.err,
              "quorvinctl: " + path + ": the watch ended: the Quorvin there has stopped\n");
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    if (json) {
      EXPECT_EQ(
          QJsonDocument::fromJson(lines[2].toUtf8())["status"]["sensors"][0]["celsius"].toDouble(),
          22.0);
    } else {
      EXPECT_EQ(lines[2], "t; module up; sensor 1 22.0 °C; set point 21.5 °C; no alarm");
    }
  }
}

}  // namespace
