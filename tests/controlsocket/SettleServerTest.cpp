// Sets and waits that answer when the readings settle, on a fake panel and
// a clock the test drives: the answer's time and fields, a timeout, an
// interruption named, a client gone, many waits at once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/controlsocket/ListeningServer.h"
#include "tests/controlsocket/TestClient.h"

namespace {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;
using controlsocket::Server;
using controlsocket::SetReply;
using controlsocket::SettleRule;

class ControlSettle : public ListeningServer {
 protected:
  // Sends a set of `value` that settles by `rule`; the panel sends it at
  // once, the set point going out before the Set's outcome, as the
  // program tells them.
  void AskSet(TestClient& client, double value, SettleRule rule) {
    panel.answerAtOnce = SetReply{SetReply::Sent, value, {}};
    panel.onSet = [this, value] { server.SetPointSent(value, true, "quorvinctl:alice"); };
    client.Ask(Request{RequestKind::Set, QString::number(value), {}, rule});
    clock.RunFor(1);
  }
  // `count` readings of sensor 1, one every 2 s, all `celsius`.
  void Readings(int count, std::optional<double> celsius) {
    for (int i = 0; i < count; ++i) {
      clock.RunFor(2000);
      server.Sensor1Reading(celsius);
    }
  }
  std::optional<Answer> Pending(TestClient& client) { return client.Answer(clock, 20); }
};

TEST_F(ControlSettle, ASetAnswersOnceTheReadingsHaveHeldTheirBand) {
  TestClient client(path);
  // The panel sends it in the Set's own time; the wait counts from then.
  panel.answerAtOnce = SetReply{SetReply::Sent, 30.0, {}};
  client.Ask(Request{RequestKind::Set, "30", {}, SettleRule{0.2, 10000, 3600000}});
  clock.RunFor(1);
  ASSERT_EQ(panel.sets.size(), 1u);
  Readings(3, 28.0);
  Readings(2, 29.9);
  Readings(1, 30.5);  // an excursion: the count starts again
  Readings(5, 30.1);  // 8 s in the band
  EXPECT_FALSE(Pending(client)) << "not before its hold";
  // No idle limit while it waits.
  clock.RunFor(Server::kIdleMs);
  EXPECT_EQ(server.Connections(), 1u);
  server.Sensor1Reading(30.0);  // 10 s and more after the count's start
  const auto answer = client.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Done);
  EXPECT_EQ(answer->fields.value("set_point_c").toDouble(), 30.0);
  EXPECT_EQ(answer->fields.value("last_reading_c").toDouble(), 30.0);
  EXPECT_NEAR(answer->fields.value("settled_s").toDouble(), 22.0 + Server::kIdleMs / 1000.0, 0.01);
  // The connection takes requests again.
  client.Ask({RequestKind::Status, {}});
  EXPECT_EQ(client.Answer(clock)->result, Result::Done);
}

TEST_F(ControlSettle, ATimeoutAnswersInItsTimeWithTheLastReading) {
  TestClient client(path);
  AskSet(client, 30.0, SettleRule{0.2, 10000, 20000});
  Readings(9, 29.1);  // 18 s
  EXPECT_FALSE(Pending(client));
  clock.RunFor(1999);
  EXPECT_FALSE(Pending(client));
  clock.RunFor(2);
  const auto answer = client.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Timeout);
  EXPECT_EQ(answer->why,
            "Not settled at 30 °C in the time given: sensor 1's last reading, 29.1 °C, is outside "
            "30 ± 0.2 °C.");
  EXPECT_EQ(answer->fields.value("last_reading_c").toDouble(), 29.1);
  EXPECT_EQ(answer->fields.value("set_point_c").toDouble(), 30.0);

  // With no whole reading at all, the last reading is null.
  TestClient second(path);
  AskSet(second, 31.0, SettleRule{0.2, 0, 5000});
  Readings(2, std::nullopt);
  clock.RunFor(1000);
  const auto none = second.Answer(clock);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->result, Result::Timeout);
  EXPECT_TRUE(none->fields.value("last_reading_c").isNull());
  EXPECT_TRUE(none->why.endsWith("sensor 1's last reading was not whole."))
      << none->why.toStdString();
}

TEST_F(ControlSettle, AnotherSetPointInterruptsEveryWaitAndNamesItsAsker) {
  TestClient setter(path);
  AskSet(setter, 30.0, SettleRule{0.2, 10000, 3600000});
  TestClient waiter(path);
  waiter.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.5, 60000, 3600000}});
  Readings(2, 29.0);
  EXPECT_FALSE(Pending(setter));
  EXPECT_FALSE(Pending(waiter));
  server.SetPointSent(25.0, true, "program:culture");
  for (TestClient* client : {&setter, &waiter}) {
    const auto answer = client->Answer(clock);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, Result::Interrupted);
    EXPECT_EQ(answer->fields.value("by").toString(), "program:culture");
    EXPECT_EQ(answer->fields.value("new_set_point_c").toDouble(), 25.0);
    EXPECT_EQ(answer->fields.value("set_point_c").toDouble(), 30.0);
    EXPECT_EQ(answer->why, "program:culture sent the set point 25 °C: the wait for 30 °C ended.");
  }
  // A wait asked now waits for the new set point.
  waiter.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.5, 2000, 3600000}});
  Readings(2, 25.0);
  const auto answer = waiter.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Done);
  EXPECT_EQ(answer->fields.value("set_point_c").toDouble(), 25.0);
}

TEST_F(ControlSettle, OnlyASetThatWentOutWaits) {
  TestClient client(path);
  // Nothing sent since the start: nothing to wait for.
  client.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.5, 2000, 60000}});
  auto answer = client.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Refused);
  // A refused set is answered as ever, at once.
  panel.answerAtOnce = SetReply{SetReply::Refused, 0.0, "no number"};
  client.Ask(Request{RequestKind::Set, "abc", {}, SettleRule{0.5, 2000, 60000}});
  answer = client.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Refused);
  EXPECT_EQ(answer->why, "no number");
  // A set point that did not go out whole is none to wait for either.
  server.SetPointSent(30.0, false, "window");
  client.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.5, 2000, 60000}});
  EXPECT_EQ(client.Answer(clock)->result, Result::Refused);
}

TEST_F(ControlSettle, AClientGoneEndsItsWaitAndNothingElse) {
  TestClient stays(path);
  AskSet(stays, 30.0, SettleRule{0.2, 4000, 3600000});
  {
    TestClient leaves(path);
    leaves.Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.2, 4000, 3600000}});
    Readings(1, 30.0);
  }
  Readings(1, 30.0);
  EXPECT_EQ(server.Connections(), 1u);
  Readings(1, 30.0);
  const auto answer = stays.Answer(clock);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Result::Done);
  EXPECT_EQ(panel.sets.size(), 1u) << "nothing more was sent";
}

TEST_F(ControlSettle, TwentyWaitsAtOnceAllSettleAtTheSameReading) {
  server.SetPointSent(30.0, true, "window");
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<TestClient>(path));
    clients.back()->Ask(Request{RequestKind::Wait, {}, {}, SettleRule{0.2, 4000, 3600000}});
    clock.ProcessMessages();
  }
  clock.RunFor(1);
  EXPECT_EQ(server.Connections(), 20u);
  Readings(2, 30.0);
  for (auto& client : clients) EXPECT_FALSE(client->Answer(clock, 2));
  Readings(1, 30.0);
  for (auto& client : clients) {
    const auto answer = client->Answer(clock);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, Result::Done);
  }
}

}  // namespace
