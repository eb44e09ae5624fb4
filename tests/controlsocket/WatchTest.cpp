// The server's watch on a fake panel and a clock the test drives: the
// status at once, then one line per change and only per change, no idle
// limit, a client that goes away or stops reading.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "controlsocket/Server.h"
#include "tests/controlsocket/FakePanel.h"
#include "tests/controlsocket/TestClient.h"
#include "tests/support/VirtualClock.h"

namespace {

using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;
using controlsocket::Server;

class ControlWatch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + "/quorvin/default.sock";
    server.SetLog([this](const QString& line) { log.append(line); });
    ASSERT_EQ(server.Listen(path, Server::Access::Owner), QString());
  }
  // The status a watch line carries, or an empty object with no line.
  QJsonObject Next(TestClient& client, int passes = 400) {
    const auto answer = client.Answer(clock, passes);
    if (!answer) return {};
    EXPECT_EQ(answer->result, Result::Done);
    return answer->fields.value("status").toObject();
  }
  // The panel's status written anew at `ms`, with `temperature`.
  void Reading(int ms, double temperature) {
    panel.status = {{"time", ms}, {"module", "up"}, {"celsius", temperature}};
    server.StatusChanged();
  }

  QTemporaryDir dir;
  VirtualClock clock;
  FakePanel panel;
  QStringList log;
  Server server{clock, panel};
  QString path;
};

TEST_F(ControlWatch, TheStatusAtOnceThenOneLinePerChange) {
  Reading(0, 21.0);
  TestClient watcher(path);
  watcher.Ask({RequestKind::Watch, {}});
  EXPECT_EQ(Next(watcher).value("celsius").toDouble(), 21.0);

  // A write that changed nothing but its time is no change.
  Reading(2000, 21.0);
  EXPECT_TRUE(Next(watcher, 40).isEmpty());
  // Several changes within one turn (a reading's end, the alarm it raised)
  // go out as one line, the last.
  Reading(4000, 21.5);
  panel.status.insert("alarms", QJsonArray{QJsonObject{{"kind", "deviation"}}});
  server.StatusChanged();
  const QJsonObject status = Next(watcher);
  EXPECT_EQ(status.value("celsius").toDouble(), 21.5);
  EXPECT_EQ(status.value("alarms").toArray().size(), 1);
  EXPECT_TRUE(Next(watcher, 40).isEmpty());

  // No idle limit: readings an hour apart still reach it.
  clock.RunFor(Server::kIdleMs * 60);
  Reading(3600000, 22.0);
  EXPECT_EQ(Next(watcher).value("celsius").toDouble(), 22.0);

  // Other clients are answered meanwhile, on their own connections.
  TestClient other(path);
  other.Ask({RequestKind::Status, {}});
  EXPECT_EQ(other.Answer(clock)->result, Result::Done);
  EXPECT_EQ(server.Connections(), 2u);
}

TEST_F(ControlWatch, EveryWatcherGetsTheChangesFromWhereItJoined) {
  Reading(0, 21.0);
  TestClient first(path);
  first.Ask({RequestKind::Watch, {}});
  EXPECT_EQ(Next(first).value("celsius").toDouble(), 21.0);
  Reading(2000, 21.3);
  TestClient second(path);
  second.Ask({RequestKind::Watch, {}});
  EXPECT_EQ(Next(second).value("celsius").toDouble(), 21.3);
  EXPECT_EQ(Next(first).value("celsius").toDouble(), 21.3);
  Reading(4000, 21.6);
  EXPECT_EQ(Next(first).value("celsius").toDouble(), 21.6);
  EXPECT_EQ(Next(second).value("celsius").toDouble(), 21.6);
}

TEST_F(ControlWatch, AWatcherGoneEndsItsWatchAndNothingElse) {
  TestClient stays(path);
  stays.Ask({RequestKind::Watch, {}});
  Next(stays);
  {
    TestClient leaves(path);
    leaves.Ask({RequestKind::Watch, {}});
    Next(leaves);
  }
  clock.RunFor(100);
  EXPECT_EQ(server.Connections(), 1u);
  Reading(2000, 30.0);
  EXPECT_EQ(Next(stays).value("celsius").toDouble(), 30.0);
  EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(ControlWatch, AWatcherThatReadsNothingIsClosed) {
  TestClient stalled(path);
  stalled.Ask({RequestKind::Watch, {}});
  clock.RunFor(10);
  ASSERT_EQ(server.Connections(), 1u);
  // Big lines, each a change, and nobody reads them.
  const QString filler(Server::kMaxWatchBacklogBytes / 64, u'x');
  for (int i = 0; i < 1000 && server.Connections() > 0; ++i) {
    panel.status = {{"i", i}, {"filler", filler}};
    server.StatusChanged();
    clock.RunFor(10);
  }
  EXPECT_EQ(server.Connections(), 0u);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].contains("reads nothing")) << log[0].toStdString();
}

TEST_F(ControlWatch, TheWatchTakesNoOtherRequestAfterIt) {
  TestClient watcher(path);
  watcher.Ask({RequestKind::Watch, {}});
  Next(watcher);
  watcher.Ask({RequestKind::Status, {}});
  EXPECT_FALSE(watcher.Line(clock, 40));
  EXPECT_EQ(server.Connections(), 1u);
}

}  // namespace
