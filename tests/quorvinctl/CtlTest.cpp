// quorvinctl as a script runs it: the built program against a server on a
// fake panel, found through XDG_RUNTIME_DIR, and its exit status and one
// line for each outcome.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "controlsocket/Server.h"
#include "quorvinctl/Ctl.h"
#include "tests/controlsocket/FakePanel.h"
#include "tests/controlsocket/TestClient.h"
#include "tests/quorvinctl/RunCtl.h"
#include "tests/support/VirtualClock.h"

namespace {

using controlsocket::Server;
using controlsocket::SetReply;

class Quorvinctl : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    module = QStringLiteral("ctltest%1").arg(::getpid());
    path = dir.path() + "/quorvin/" + module + ".sock";
  }
  void Listen() { ASSERT_EQ(server.Listen(path, Server::Access::Owner), QString()); }

  // Runs quorvinctl `args` (after --module), the server's messages handled
  // meanwhile; `during` runs at every turn (to move the clock, to answer).
  Ran Start(QStringList args, const std::function<void()>& during = {},
            const QString& wrapper = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.remove("STATE_DIRECTORY");
    if (!plain) {
      args.prepend(module);
      args.prepend("--module");
    }
    QString program = QStringLiteral(QUORVINCTL_PATH);
    if (!wrapper.isEmpty()) {
      args = wrapper.split(' ') + QStringList{program} + args;
      program = args.takeFirst();
    }
    return RunQuorvinctl(program, args, env, clock, during);
  }

  QTemporaryDir dir;
  bool plain = false;  // run without --module
  VirtualClock clock;
  FakePanel panel;
  Server server{clock, panel};
  QString module;
  QString path;
};

TEST_F(Quorvinctl, EachOutcomeHasItsExitStatusAndOneLine) {
  Listen();
  panel.status = {{"module", "connected"}};
  panel.ackCount = 2;
  struct Case {
    QStringList args;
    std::optional<SetReply> reply;
    int status;
    const char* out;  // the start of what it prints
    const char* err;
  };
  const Case cases[] = {
      {{"status"}, {}, quorvinctl::kDone, "{\n    \"module\": \"connected\"\n}", ""},
      {{"set", "21.5"},
       SetReply{SetReply::Sent, 21.5, {}},
       quorvinctl::kDone,
       "set point 21.5 °C sent",
       ""},
      // A value beyond the module's limits is clamped, and said so; the
      // wire's tenths are no clamp.
      {{"set", "150"},
       SetReply{SetReply::Sent, 120.0, {}},
       quorvinctl::kDone,
       "set point 120.0 °C sent (150 is above the module's upper limit: clamped)\n",
       ""},
      {{"set", "-60"},
       SetReply{SetReply::Sent, -40.0, {}},
       quorvinctl::kDone,
       "set point -40.0 °C sent (-60 is below the module's lower limit: clamped)\n",
       ""},
      {{"set", "37.29"},
       SetReply{SetReply::Sent, 37.2, {}},
       quorvinctl::kDone,
       "set point 37.2 °C sent\n",
       ""},
      {{"set", "abc"},
       SetReply{SetReply::Refused, 0, "\"abc\" is not a number."},
       quorvinctl::kRefused,
       "",
       "quorvinctl: refused: \"abc\" is not a number.\n"},
      {{"set", "40"},
       SetReply{SetReply::NotReached, 40, "The bridge is gone."},
       quorvinctl::kNotReached,
       "",
       "quorvinctl: not_reached: The bridge is gone.\n"},
      {{"ack"}, {}, quorvinctl::kDone, "2 acknowledged", ""},
      {{"ack", "lid"},
       {},
       quorvinctl::kBadRequest,
       "",
       "quorvinctl: bad_request: \"lid\" is no alarm kind\n"},
      {{"dismiss"},
       {},
       quorvinctl::kRefused,
       "",
       "quorvinctl: refused: No \"Press Set\" notice is active.\n"},
      {{"note", "lid", "opened,", "=1"}, {}, quorvinctl::kDone, "note written: lid opened, =1", ""},
      {{"alarms"}, {}, quorvinctl::kDone, "no active alarm", ""},
      {{"program", "status"}, {}, quorvinctl::kDone, "no program runs", ""},
      {{"program", "start", "warm"},
       {},
       quorvinctl::kRefused,
       "",
       "quorvinctl: refused: There is no program.\n"},
      {{"program", "start"},
       {},
       quorvinctl::kUsage,
       "",
       "quorvinctl: program takes list, start NAME, pause, resume, next, stop or status "
       "(quorvinctl --help tells the commands)\n"},
      {{"set"},
       {},
       quorvinctl::kUsage,
       "",
       "quorvinctl: set takes one value (quorvinctl --help tells the commands)\n"},
      {{"reboot"},
       {},
       quorvinctl::kUsage,
       "",
       "quorvinctl: unknown command: reboot (quorvinctl --help tells the commands)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    panel.answerAtOnce = c.reply;
    const Ran run = Start(c.args);
    EXPECT_EQ(run.status, c.status);
    if (*c.out)
      EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(c.out))) << run.out.toStdString();
    else
      EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QString::fromUtf8(c.err));
  }
  ASSERT_EQ(panel.notes.size(), 1u);
  EXPECT_EQ(panel.notes[0].text, "lid opened, =1");
}

TEST_F(Quorvinctl, BusyWhenAnotherSetRunsForTenSeconds) {
  Listen();
  panel.windowSetRuns = true;
  bool moved = false;
  const Ran run = Start({"set", "25"}, [&] {
    // Once the server holds the Set back, ten seconds pass.
    if (!moved && panel.busyAsked > 0) {
      moved = true;
      clock.RunFor(Server::kSetWaitMs);
    }
  });
  EXPECT_EQ(run.status, quorvinctl::kBusy);
  EXPECT_EQ(run.err, "quorvinctl: busy: Another Set ran for 10 s: nothing was sent.\n");
  EXPECT_TRUE(panel.sets.empty());
}

TEST_F(Quorvinctl, FindsTheSocketOrSaysWhyNot) {
  // No socket at all.
  Ran run = Start({"status"});
  EXPECT_EQ(run.status, quorvinctl::kNoSuchModule);
  EXPECT_EQ(run.err, "quorvinctl: no Quorvin runs module " + module +
                         " (no socket at /run/quorvin/" + module + ".sock or " + path +
                         ", nor a simulated module's)\n");

  // A socket its program left behind.
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/quorvin"));
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), name.size());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  run = Start({"status"});
  EXPECT_EQ(run.status, quorvinctl::kNoSuchModule);
  EXPECT_EQ(run.err,
            "quorvinctl: nothing answers on " + path + ": the Quorvin that made it has ended\n");

  // A program that closes without an answer: the peer check said no.
  ASSERT_EQ(::listen(stale, 4), 0);
  // Accepted without waiting: the client may already have gone.
  ASSERT_EQ(::fcntl(stale, F_SETFL, O_NONBLOCK), 0);
  run = Start({"status"}, [&] {
    const int fd = ::accept4(stale, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(run.status, quorvinctl::kNoPermission);
  EXPECT_EQ(run.err, "quorvinctl: " + path +
                         " closed the connection without an answer: this user may not control "
                         "the module\n");
  ::close(stale);
  ::unlink(name.constData());

  // The live one, and --verbose says which it is.
  Listen();
  run = Start({"--verbose", "status"});
  EXPECT_EQ(run.status, quorvinctl::kDone);
  EXPECT_TRUE(run.err.endsWith("quorvinctl: using " + path + "\n")) << run.err.toStdString();
}

// The refusals that are not the peer check's have exit statuses of their
// own: every connection taken, and a Set cut by the program's close.
TEST_F(Quorvinctl, TooManyConnectionsAndClosingAreNotTakenForNoPermission) {
  Listen();
  std::vector<std::unique_ptr<TestClient>> open;
  for (int i = 0; i < Server::kMaxConnections; ++i) {
    open.push_back(std::make_unique<TestClient>(path));
    open.back()->Ask({controlsocket::RequestKind::Status, {}});
    ASSERT_TRUE(open.back()->Answer(clock));
  }
  Ran run = Start({"status"});
  EXPECT_EQ(run.status, quorvinctl::kTooManyConnections);
  EXPECT_EQ(run.err, QStringLiteral("quorvinctl: too_many_connections: too many connections (%1): "
                                    "try again\n")
                         .arg(Server::kMaxConnections));
  open.clear();

  const QString other = dir.path() + "/quorvin/other.sock";
  auto closing = std::make_unique<Server>(clock, panel);
  ASSERT_EQ(closing->Listen(other, Server::Access::Owner), QString());
  run = Start({"--socket", other, "set", "30"}, [&] {
    if (closing && !panel.sets.empty()) closing.reset();  // SIGTERM while the Set runs
  });
  EXPECT_EQ(run.status, quorvinctl::kClosing);
  EXPECT_EQ(run.err, "quorvinctl: closing: Quorvin is closing.\n");
}

// quorvin-sim's socket, NAME.sim.sock, is found without --socket when no
// real module's answers.
TEST_F(Quorvinctl, TheSimulatedModulesSocketAnswersWhenNoRealOneDoes) {
  path.replace(".sock", ".sim.sock");
  Listen();
  panel.status = {{"module", "up"}};
  const Ran run = Start({"--verbose", "status"});
  EXPECT_EQ(run.status, quorvinctl::kDone);
  EXPECT_TRUE(run.err.endsWith("quorvinctl: using " + path + "\n")) << run.err.toStdString();
}

// The status as a person reads it: an empty list on one line.
TEST_F(Quorvinctl, StatusShowsAnEmptyListOnOneLine) {
  Listen();
  panel.status = {{"alarms", QJsonArray{}}, {"module", "up"}, {"program", QJsonObject{}}};
  const Ran run = Start({"status"});
  EXPECT_EQ(run.status, quorvinctl::kDone);
  EXPECT_EQ(run.out, "{\n    \"alarms\": [],\n    \"module\": \"up\",\n    \"program\": {}\n}\n");
}

// Plain quorvinctl while only named modules run (and the default simulated
// module's socket was left behind): it names those that answer and says to
// use --module, rather than naming the stale socket alone.
TEST_F(Quorvinctl, PlainQuorvinctlNamesTheModulesThatRun) {
  Listen();
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/quorvin"));
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(dir.path() + "/quorvin/default.sim.sock");
  std::memcpy(address.sun_path, name.constData(), name.size());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  plain = true;
  const Ran run = Start({"status"});
  ::close(stale);
  EXPECT_EQ(run.status, quorvinctl::kNoSuchModule);
  EXPECT_TRUE(run.err.startsWith("quorvinctl: no Quorvin runs the default module; running: "))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(module)) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("default (simulated)")) << run.err.toStdString();
  EXPECT_TRUE(run.err.endsWith("name one with --module NAME\n")) << run.err.toStdString();
}

// `program check` reads a file as a start would, with no Quorvin running:
// its steps, or the first fault with its line and the words in quotes.
TEST_F(Quorvinctl, ProgramCheckNeedsNoRunningQuorvin) {
  const QString programs = dir.path() + "/config/quorvin/programs";
  ASSERT_TRUE(QDir().mkpath(programs));
  const auto write = [&](const QString& file, const QByteArray& text) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return file;
  };
  const QString good = write(programs + "/culture.program",
                             "ramp 37.0 at 1.0/min\nhold 37.0 for 2h  # the culture\nend set 20\n");
  const QString bad = write(dir.path() + "/bad.program", "hold 30 for 1h\n\nhold 30 for 2 h\n");
  const QString unnamed = write(dir.path() + "/my culture.program", "hold 30 for 1h\n");
  plain = true;
  const struct {
    QString file;
    int status;
    QString out, err;
  } cases[] = {
      {good, quorvinctl::kDone,
       "culture: ramp to 37 °C at 1 °C/min; hold 37 °C for 2h; end set 20, abort hold\n", ""},
      // By name, from the programs' folder.
      {"culture", quorvinctl::kDone,
       "culture: ramp to 37 °C at 1 °C/min; hold 37 °C for 2h; end set 20, abort hold\n", ""},
      {bad, quorvinctl::kRefused, "",
       "quorvinctl: " + bad +
           " line 3: \"2 h\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)\n"},
      {unnamed, quorvinctl::kRefused, "my culture: hold 30 °C for 1h; end hold, abort hold\n",
       "quorvinctl: " + unnamed +
           ": \"my culture\" cannot be started by name (letters, digits, - and _, at most 32): "
           "rename the file\n"},
      {dir.path() + "/none.program", quorvinctl::kNoSuchModule, "", ""},
      {"none", quorvinctl::kNoSuchModule, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Ran run = Start({"program", "check", c.file});
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
    if (!c.err.isEmpty()) {
      EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
    }
    if (c.status == quorvinctl::kNoSuchModule) {
      EXPECT_TRUE(run.err.contains("none")) << run.err.toStdString();
    }
  }
}

TEST_F(Quorvinctl, AUserTheSocketsModeKeepsOutHasNoPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run quorvinctl as another user";
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  if (setpriv.isEmpty()) GTEST_SKIP() << "no setpriv (util-linux) to run quorvinctl as nobody";
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  ASSERT_EQ(server.Listen(path, Server::Access::Group), QString());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path() + "/quorvin").constData(), 0755), 0);
  // This socket alone: a service's /run/quorvin that another run on this
  // machine left behind would keep nobody out before it.
  const Ran run = Start({"--socket", path, "status"}, {},
                        setpriv + " --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(run.status, quorvinctl::kNoPermission);
  EXPECT_EQ(run.err, "quorvinctl: " + path +
                         ": permission denied: root, Quorvin's user and members of the socket's "
                         "group (quorvin, for a service) may use it\n");
}

}  // namespace
