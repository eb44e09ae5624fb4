// The control socket's server on a fake panel and a clock the test drives:
// each request answered, a Set's outcome relayed, the busy rule, the
// socket made safely, and the peer check against other users.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <vector>

#include "controlsocket/Server.h"
#include "tests/controlsocket/FakePanel.h"
#include "tests/controlsocket/ListeningServer.h"
#include "tests/controlsocket/TestClient.h"
#include "tests/support/VirtualClock.h"

namespace {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;
using controlsocket::Server;
using controlsocket::SetReply;

class ControlServer : public ListeningServer {
 protected:
  Answer Ask(TestClient& client, const Request& request) {
    client.Ask(request);
    const auto answer = client.Answer(clock);
    return answer ? *answer : Answer{Result::NoPermission, "no answer", {}};
  }
};

TEST_F(ControlServer, AnswersEachRequestFromThePanel) {
  panel.status = {{"module", "connected"}, {"set_point_c", 20}};
  panel.alarms = QJsonArray{QJsonObject{{"kind", "lost"}, {"acknowledged", false}}};
  TestClient client(path);
  ASSERT_TRUE(client.Connected());
  struct Case {
    Request request;
    bool backActive;
    int ackCount;
    Answer answer;
  };
  const Case cases[] = {
      {{RequestKind::Status, {}}, false, 0, {Result::Done, {}, {{"status", panel.status}}}},
      {{RequestKind::Alarms, {}}, false, 0, {Result::Done, {}, {{"alarms", panel.alarms}}}},
      {{RequestKind::Ack, {}}, false, 2, {Result::Done, {}, {{"acknowledged", 2}}}},
      {{RequestKind::Ack, "lost"}, false, 1, {Result::Done, {}, {{"acknowledged", 1}}}},
      {{RequestKind::Ack, {}},
       false,
       0,
       {Result::Refused, "No alarm waits to be acknowledged.", {}}},
      {{RequestKind::Ack, "lid"}, false, 0, {Result::BadRequest, "\"lid\" is no alarm kind", {}}},
      {{RequestKind::Dismiss, {}}, true, 0, {Result::Done, {}, {}}},
      {{RequestKind::Dismiss, {}},
       false,
       0,
       {Result::Refused, "No \"Press Set\" notice is active.", {}}},
      {{RequestKind::Note, "lid opened"}, false, 0, {Result::Done, {}, {{"note", "lid opened"}}}},
      {{RequestKind::Note, QString(600, u'x')}, false, 0, {Result::Refused, "too long", {}}},
      {{RequestKind::Program, "status"},
       false,
       0,
       {Result::Done, {}, {{"program", QJsonValue::Null}}}},
      {{RequestKind::Program, "start", "warm"},
       false,
       0,
       {Result::Refused, "There is no program.", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(controlsocket::FormatRequest(c.request).left(60).toStdString());
    panel.backActive = c.backActive;
    panel.ackCount = c.ackCount;
    EXPECT_EQ(Ask(client, c.request), c.answer);
  }
  EXPECT_EQ(panel.acked, (std::vector<QString>{"", "lost", "", "lid"}));
  EXPECT_EQ(panel.programs, (std::vector<QString>{"status", "start warm"}));
  ASSERT_EQ(panel.notes.size(), 2u);
  EXPECT_EQ(panel.notes[0].peer.uid, ::geteuid());
  EXPECT_FALSE(panel.notes[0].peer.user.isEmpty());
}

TEST_F(ControlServer, RowsFitOneAnswerAndNeverPartAnInstant) {
  TestClient client(path);
  // Rows with long notes, two at each instant: more than one answer holds.
  const QString note(400, u'n');
  for (int i = 0; i < 400; ++i)
    panel.rowsReply.rows.append(
        QJsonObject{{"time_ms", 1000 + i / 2}, {"kind", "note"}, {"note", note}});
  const Answer answer = Ask(client, {RequestKind::Rows, {}, {}, {}, 999, 1000});
  ASSERT_EQ(answer.result, Result::Done);
  EXPECT_EQ(panel.rowsAsked, (std::vector<std::pair<int64_t, int>>{{999, 1000}}));
  const QJsonArray rows = answer.fields["rows"].toArray();
  EXPECT_TRUE(answer.fields["more"].toBool());
  ASSERT_GT(rows.size(), 10);
  ASSERT_LT(rows.size(), 400);
  EXPECT_EQ(rows.size() % 2, 0) << "the last instant's two rows go together";
  EXPECT_LE(controlsocket::FormatAnswer(answer).size(), controlsocket::kMaxAnswerBytes);

  // All of them fit: "more" is the panel's.
  panel.rowsReply = {true, {}, QJsonArray{QJsonObject{{"time_ms", 5}}}, true};
  EXPECT_EQ(Ask(client, {RequestKind::Rows, {}, {}, {}, 0, 1}),
            (Answer{Result::Done, {}, {{"rows", panel.rowsReply.rows}, {"more", true}}}));
  panel.keepsRows = false;
  EXPECT_EQ(Ask(client, {RequestKind::Rows, {}, {}, {}, 0, 1}).result, Result::Refused);
}

TEST_F(ControlServer, TheProgramsOwnUserMayNameAWebAsker) {
  // A desktop run's web program runs as the module's own user: its
  // requests name the web account, and the record names it.
  panel.answerAtOnce = SetReply{SetReply::Sent, 35.0, {}};
  TestClient client(path);
  Request set{RequestKind::Set, "35"};
  set.asker = "web:ann";
  EXPECT_EQ(Ask(client, set).result, Result::Done);
  Request note{RequestKind::Note, "lid"};
  note.asker = "web:bob";
  EXPECT_EQ(Ask(client, note).result, Result::Done);
  EXPECT_EQ(Ask(client, {RequestKind::Note, "plain"}).result, Result::Done);
  ASSERT_EQ(panel.sets.size(), 1u);
  EXPECT_EQ(panel.sets[0].peer.asker, "web:ann");
  ASSERT_EQ(panel.notes.size(), 2u);
  EXPECT_EQ(panel.notes[0].peer.asker, "web:bob");
  EXPECT_EQ(panel.notes[1].peer.asker, "") << "each request names its own asker";
}

TEST_F(ControlServer, BadLinesAreAnsweredAndTooLongOnesClose) {
  TestClient client(path);
  client.Send("hello\n{\"request\":\"reboot\"}\n\r\n{\"request\":\"status\"}\r\n");
  EXPECT_EQ(client.Answer(clock)->result, Result::BadRequest);
  EXPECT_EQ(client.Answer(clock)->why, "unknown request \"reboot\"");
  EXPECT_EQ(client.Answer(clock)->result, Result::Done);  // the connection stays for the next

  TestClient greedy(path);
  greedy.Send(QByteArray(controlsocket::kMaxRequestBytes + 10, 'x'));
  const auto answer = greedy.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{Result::BadRequest, "a request line is at most 4096 bytes", {}}));
  EXPECT_TRUE(greedy.Closed(clock));
}

TEST_F(ControlServer, PipelinedRequestsAreAnsweredInOrder) {
  // More than the server keeps unread at once: the rest waits in the socket.
  TestClient client(path);
  QByteArray burst;
  const QByteArray padding(1000, 'p');
  for (int i = 0; i < 60; ++i)
    burst += (i % 2 ? R"({"request":"dismiss","pad":")" : R"({"request":"status","pad":")") +
             padding + "\"}\n";
  client.Send(burst);
  for (int i = 0; i < 60; ++i) {
    const auto answer = client.Answer(clock);
    ASSERT_TRUE(answer) << "answer " << i;
    EXPECT_EQ(answer->result, i % 2 ? Result::Refused : Result::Done) << "answer " << i;
  }
}

TEST_F(ControlServer, AnswersARequestSentBeforeTheClientStopsSending) {
  // As `echo '{"request":"status"}' | socat - UNIX-CONNECT:...` does.
  TestClient client(path);
  client.Send(R"({"request":"status"})");  // not even a line end
  client.EndSending();
  EXPECT_EQ(client.Answer(clock)->result, Result::Done);
  EXPECT_TRUE(client.Closed(clock));
  clock.ProcessMessages();
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(ControlServer, RelaysEachOutcomeOfASet) {
  TestClient client(path);
  struct Case {
    SetReply reply;
    Answer answer;
  };
  const Case cases[] = {
      {{SetReply::Sent, 21.5, {}}, {Result::Done, {}, {{"set_point_c", 21.5}}}},
      {{SetReply::Refused, 0, "\"abc\" is not a number."},
       {Result::Refused, "\"abc\" is not a number.", {}}},
      {{SetReply::NotReached, 30, "The module's bridge is gone."},
       {Result::NotReached, "The module's bridge is gone.", {{"set_point_c", 30}}}},
  };
  for (const Case& c : cases) {
    client.Ask({RequestKind::Set, "21,5"});
    ASSERT_FALSE(client.Line(clock, 20));  // no answer before the panel's
    ASSERT_FALSE(panel.sets.empty());
    EXPECT_EQ(panel.sets.back().text, "21,5");
    EXPECT_EQ(panel.sets.back().peer.uid, ::geteuid());
    clock.RunFor(3000);
    panel.sets.back().done(c.reply);
    EXPECT_EQ(client.Answer(clock), c.answer);
  }
  // Answered at once, from inside RequestSet.
  panel.answerAtOnce = SetReply{SetReply::Refused, 0, "Demo mode: no module."};
  EXPECT_EQ(Ask(client, {RequestKind::Set, "20"}),
            (Answer{Result::Refused, "Demo mode: no module.", {}}));
  EXPECT_EQ(Ask(client, {RequestKind::Status, {}}).result, Result::Done);
}

TEST_F(ControlServer, ASetWhileTheWindowsRunsIsBusyAfterTenSecondsAndSendsNothing) {
  panel.windowSetRuns = true;
  TestClient client(path);
  client.Ask({RequestKind::Set, "25"});
  EXPECT_FALSE(client.Line(clock, 20));  // the server has it, at time 0
  EXPECT_GT(panel.busyAsked, 0);
  clock.RunFor(Server::kSetWaitMs - 1);
  EXPECT_FALSE(client.Line(clock, 20));
  clock.RunFor(1);
  const auto answer = client.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Busy);
  EXPECT_EQ(answer->why, "Another Set ran for 10 s: nothing was sent.");
  // Nothing goes out later either, when the window's Set has ended.
  panel.windowSetRuns = false;
  clock.RunFor(30000);
  EXPECT_TRUE(panel.sets.empty());
  // The connection serves on.
  EXPECT_EQ(Ask(client, {RequestKind::Status, {}}).result, Result::Done);
}

TEST_F(ControlServer, ASetWaitsForTheWindowsAndRunsOnceItEnds) {
  panel.windowSetRuns = true;
  TestClient client(path);
  client.Ask({RequestKind::Set, "25"});
  clock.At(6000, [this] { panel.windowSetRuns = false; });
  clock.RunFor(6000 + Server::kSetPollMs);
  ASSERT_EQ(panel.sets.size(), 1u);
  clock.RunFor(3000);  // beyond the 10 s: it runs now, so it is not busy
  panel.sets[0].done({SetReply::Sent, 25, {}});
  EXPECT_EQ(client.Answer(clock)->result, Result::Done);
}

TEST_F(ControlServer, SetsFromTwoClientsRunOneAfterTheOther) {
  TestClient first(path), second(path), third(path);
  first.Ask({RequestKind::Set, "21"});
  first.Line(clock, 10);
  second.Ask({RequestKind::Set, "22"});
  second.Line(clock, 10);
  ASSERT_EQ(panel.sets.size(), 1u);  // the second waits for the first
  clock.RunFor(4000);
  panel.sets[0].done({SetReply::Sent, 21, {}});
  EXPECT_EQ(first.Answer(clock)->fields.value("set_point_c").toDouble(), 21);
  ASSERT_EQ(panel.sets.size(), 2u);
  EXPECT_EQ(panel.sets[1].text, "22");
  // A third behind a Set that takes more than 10 s is busy; the second's
  // outcome still comes.
  third.Ask({RequestKind::Set, "23"});
  third.Line(clock, 10);
  clock.RunFor(Server::kSetWaitMs);
  EXPECT_EQ(third.Answer(clock)->result, Result::Busy);
  panel.sets[1].done({SetReply::Sent, 22, {}});
  EXPECT_EQ(second.Answer(clock)->result, Result::Done);
  clock.RunFor(1000);
  EXPECT_EQ(panel.sets.size(), 2u);
}

TEST_F(ControlServer, AClientGoneBeforeItsSetRanSendsNothing) {
  panel.windowSetRuns = true;
  {
    TestClient client(path);
    client.Ask({RequestKind::Set, "25"});
    client.Line(clock, 10);
  }
  clock.RunFor(1000);
  panel.windowSetRuns = false;
  clock.RunFor(1000);
  EXPECT_TRUE(panel.sets.empty());
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(ControlServer, AnIdleConnectionIsClosed) {
  TestClient client(path);
  EXPECT_EQ(Ask(client, {RequestKind::Status, {}}).result, Result::Done);
  clock.RunFor(Server::kIdleMs + 1);
  EXPECT_TRUE(client.Closed(clock));
}

// The refusals a client can tell apart from the peer check's bare close:
// the connection over the limit hears so; a flood of them is one log line
// at once and then one a minute, with a count.
TEST_F(ControlServer, TheConnectionOverTheLimitHearsWhyAndAFloodIsLoggedOnceAMinute) {
  std::vector<std::unique_ptr<TestClient>> open;
  for (int i = 0; i < Server::kMaxConnections; ++i) {
    open.push_back(std::make_unique<TestClient>(path));
    ASSERT_EQ(Ask(*open.back(), {RequestKind::Status, {}}).result, Result::Done);
  }
  const QString limit = QStringLiteral("too many connections (%1)").arg(Server::kMaxConnections);
  {
    TestClient over(path);
    EXPECT_EQ(over.Answer(clock), (Answer{Result::TooManyConnections, limit + ": try again", {}}));
    EXPECT_TRUE(over.Closed(clock));
  }
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("Control socket: " + limit + ": one from uid "))
      << log[0].toStdString();
  for (int i = 0; i < 300; ++i) {
    TestClient over(path);
    clock.ProcessMessages();
  }
  clock.ProcessMessages();
  EXPECT_EQ(log.size(), 1) << "within the minute the refusals are counted, not said";
  clock.RunFor(Server::kRefusalLogMs);
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(
      log[1].startsWith("Control socket: 300 more connections refused in the last minute "
                        "(the last: " + limit))
      << log[1].toStdString();
  // A quiet minute closes the count; the next refusal is said at once.
  // (The sixteen, idle for the two minutes, were closed meanwhile.)
  clock.RunFor(Server::kRefusalLogMs);
  EXPECT_EQ(log.size(), 2);
  open.clear();
  for (int i = 0; i < Server::kMaxConnections; ++i) {
    open.push_back(std::make_unique<TestClient>(path));
    ASSERT_EQ(Ask(*open.back(), {RequestKind::Status, {}}).result, Result::Done);
  }
  {
    TestClient over(path);
    const auto answer = over.Answer(clock);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, Result::TooManyConnections);
  }
  EXPECT_EQ(log.size(), 3);
  // A place is free again once one closes.
  open.pop_back();
  clock.ProcessMessages();
  TestClient next(path);
  EXPECT_EQ(Ask(next, {RequestKind::Status, {}}).result, Result::Done);
}

// A Set running, and one waiting behind it, when the program closes: each
// client hears that Quorvin is closing, not a close without an answer.
TEST_F(ControlServer, ASetCutByTheCloseIsAnsweredClosing) {
  auto closing = std::make_unique<Server>(clock, panel);
  const QString second = dir.path() + "/quorvin/bath.sock";
  ASSERT_EQ(closing->Listen(second, Server::Access::Owner), QString());
  TestClient first(second);
  TestClient behind(second);
  first.Ask({RequestKind::Set, "30"});
  ASSERT_FALSE(first.Line(clock, 20));
  ASSERT_EQ(panel.sets.size(), 1u);
  panel.windowSetRuns = true;
  behind.Ask({RequestKind::Set, "31"});
  ASSERT_FALSE(behind.Line(clock, 20));
  closing.reset();
  const Answer closed{Result::Closing, "Quorvin is closing.", {}};
  EXPECT_EQ(first.Answer(clock), closed);
  EXPECT_EQ(behind.Answer(clock), closed);
  EXPECT_EQ(panel.sets.size(), 1u) << "the Set that waited was never asked for";
}

TEST_F(ControlServer, RemovesItsSocketWhenItEnds) {
  {
    FakePanel other;
    Server second(clock, other);
    EXPECT_EQ(second.Listen(dir.path() + "/quorvin/bath.sock", Server::Access::Owner), QString());
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/quorvin/bath.sock"));
  }
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/quorvin/bath.sock"));
  EXPECT_TRUE(QFileInfo::exists(path));
}

// Where the socket may be made, and what is there already.
TEST(ControlSocketFile, MadeSafelyAndNeverTakenOver) {
  QTemporaryDir dir;
  VirtualClock clock;
  FakePanel panel;
  const QString folder = dir.path() + "/quorvin";
  const QByteArray f = QFile::encodeName(folder);

  // Made, with the folder, in their modes.
  {
    Server server(clock, panel);
    ASSERT_EQ(server.Listen(folder + "/a.sock", Server::Access::Group), QString());
    struct stat st {};
    ASSERT_EQ(::lstat(f.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::lstat(QFile::encodeName(folder + "/a.sock").constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // A live one is never taken over, and keeps answering.
    Server second(clock, panel);
    EXPECT_EQ(
        second.Listen(folder + "/a.sock", Server::Access::Group),
        "Another program answers on " + folder + "/a.sock: its control socket is left to it.");
    TestClient client(folder + "/a.sock");
    client.Ask({RequestKind::Status, {}});
    EXPECT_EQ(client.Answer(clock)->result, Result::Done);
  }
  ASSERT_EQ(::rmdir(f.constData()), 0);

  // A stale socket (its program ended without removing it) is replaced.
  ASSERT_EQ(::mkdir(f.constData(), 0700), 0);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(folder + "/b.sock");
    std::memcpy(address.sun_path, name.constData(), name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    Server server(clock, panel);
    QStringList log;
    server.SetLog([&](const QString& line) { log.append(line); });
    EXPECT_EQ(server.Listen(folder + "/b.sock", Server::Access::Owner), QString());
    EXPECT_EQ(log.size(), 1);
    TestClient client(folder + "/b.sock");
    EXPECT_TRUE(client.Connected());
  }

  // Anything else stays as it is, and nothing listens.
  QFile plain(folder + "/c.sock");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  {
    Server server(clock, panel);
    EXPECT_EQ(server.Listen(folder + "/c.sock", Server::Access::Owner),
              folder + "/c.sock is there and is not a socket: left alone, no control socket.");
  }
  EXPECT_TRUE(plain.exists());
  ASSERT_EQ(::chmod(f.constData(), 0770), 0);
  {
    Server server(clock, panel);
    EXPECT_EQ(server.Listen(folder + "/d.sock", Server::Access::Owner),
              folder + " may be written by others: no control socket.");
  }
  ASSERT_EQ(::chmod(f.constData(), 0700), 0);
  ASSERT_TRUE(QFile::link(folder, dir.path() + "/link"));
  {
    Server server(clock, panel);
    EXPECT_EQ(server.Listen(dir.path() + "/link/e.sock", Server::Access::Owner),
              dir.path() + "/link is not a folder (a link or a file): no control socket.");
  }
  EXPECT_FALSE(QFileInfo::exists(folder + "/e.sock"));
}

// What a client of another user sees: the socket's mode keeps it out, and
// where the mode would let it in, the server closes without an answer
// unless its groups include the socket's.
TEST(ControlPeerCheck, OnlyRootTheOwnerAndTheGroupGetAnAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  constexpr gid_t kQuorvinGroup = 4242;  // the socket's group, as a service's egid makes it
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  VirtualClock clock;
  FakePanel panel;
  QStringList log;

  // A child that connects as `uid` with these groups, asks for the status
  // and exits: 0 answered, 7 closed without an answer, 13 not let in.
  const auto runAs = [&](const QString& socket, gid_t gid, std::vector<gid_t> groups,
                         const QByteArray& request = "{\"request\":\"status\"}\n") {
    const QByteArray name = QFile::encodeName(socket);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
          ::setuid(kNobody) != 0)
        ::_exit(99);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, name.constData(), name.size());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ::_exit(errno == EACCES ? 13 : 98);
      (void)!::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
      if (n <= 0) ::_exit(7);
      buffer[n] = 0;
      ::_exit(std::strstr(buffer, "\"result\":\"done\"") ? 0 : 3);
    }
    int status = -1;
    for (int i = 0; i < 20000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      clock.ProcessMessages();
      ::usleep(250);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  ASSERT_EQ(::setegid(kQuorvinGroup), 0);
  Server service(clock, panel);
  service.SetLog([&](const QString& line) { log.append(line); });
  const QString folder = dir.path() + "/run";
  const QString group = folder + "/default.sock";
  const QString listened = service.Listen(group, Server::Access::Group);
  ASSERT_EQ(::setegid(0), 0);
  ASSERT_EQ(listened, QString());

  EXPECT_EQ(runAs(group, kNogroup, {}), 13) << "the file mode keeps others out";
  EXPECT_EQ(runAs(group, kNogroup, {kQuorvinGroup}), 0) << "a member of the socket's group";
  EXPECT_EQ(runAs(group, kQuorvinGroup, {}), 0) << "the socket's group as the primary one";

  // The modes opened by mistake: the peer check is the second guard.
  ASSERT_EQ(::chmod(QFile::encodeName(group).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  log.clear();
  EXPECT_EQ(runAs(group, kNogroup, {100, 200}), 7) << "another user, not in the group";
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("Control socket: refused a connection from uid 65534"));
  EXPECT_EQ(runAs(group, kNogroup, {kQuorvinGroup}), 0);

  // A member of the group may ask, but only in its own name; the web
  // program's user may name the web account it asks for.
  const QByteArray asAnn = "{\"request\":\"note\",\"text\":\"x\",\"as\":\"web:ann\"}\n";
  panel.notes.clear();
  EXPECT_EQ(runAs(group, kNogroup, {kQuorvinGroup}, asAnn), 3) << "refused";
  EXPECT_TRUE(panel.notes.empty());
  service.SetWebUser("nobody");
  EXPECT_EQ(runAs(group, kNogroup, {kQuorvinGroup}, asAnn), 0);
  ASSERT_EQ(panel.notes.size(), 1u);
  EXPECT_EQ(panel.notes[0].peer.asker, "web:ann");
  EXPECT_EQ(panel.notes[0].peer.user, "nobody");

  // A desktop run's socket lets in its user and root alone, group or not.
  Server desktop(clock, panel);
  const QString own = dir.path() + "/user/default.sock";
  ASSERT_EQ(::setegid(kQuorvinGroup), 0);
  const QString listenedOwn = desktop.Listen(own, Server::Access::Owner);
  ASSERT_EQ(::setegid(0), 0);
  ASSERT_EQ(listenedOwn, QString());
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path() + "/user").constData(), 0755), 0);
  EXPECT_EQ(runAs(own, kQuorvinGroup, {kQuorvinGroup}), 7);
  TestClient root(own);
  root.Ask({RequestKind::Status, {}});
  EXPECT_EQ(root.Answer(clock)->result, Result::Done);
}

}  // namespace
