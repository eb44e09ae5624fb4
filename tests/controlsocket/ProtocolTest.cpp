// The control socket's protocol as both sides speak it: each request and
// answer as its line and back, and the lines that are no request.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "controlsocket/Protocol.h"
#include "controlsocket/SocketPaths.h"

namespace {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;

TEST(ControlProtocol, EachRequestAsItsLineAndBack) {
  struct Case {
    Request request;
    const char* line;
  };
  const Case cases[] = {
      {{RequestKind::Status, {}}, R"({"request":"status","version":1})"},
      {{RequestKind::Set, "21,5"}, R"({"request":"set","value":"21,5","version":1})"},
      {{RequestKind::Alarms, {}}, R"({"request":"alarms","version":1})"},
      {{RequestKind::Ack, {}}, R"({"request":"ack","version":1})"},
      {{RequestKind::Ack, "deviation"}, R"({"kind":"deviation","request":"ack","version":1})"},
      {{RequestKind::Dismiss, {}}, R"({"request":"dismiss","version":1})"},
      {{RequestKind::Note, "lid \"open\", =1\n"},
       R"({"request":"note","text":"lid \"open\", =1\n","version":1})"},
      {{RequestKind::Program, "list"}, R"({"action":"list","request":"program","version":1})"},
      {{RequestKind::Program, "start", "cure"},
       R"({"action":"start","name":"cure","request":"program","version":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QByteArray line = controlsocket::FormatRequest(c.request);
    EXPECT_EQ(line, QByteArray(c.line) + '\n');
    QString why;
    const auto back = controlsocket::ParseRequest(line.chopped(1), &why);
    ASSERT_TRUE(back) << why.toStdString();
    EXPECT_EQ(*back, c.request);
  }
  // A person typing into socat leaves the version off.
  EXPECT_EQ(controlsocket::ParseRequest(R"({"request":"status"})"),
            (Request{RequestKind::Status, {}}));
}

TEST(ControlProtocol, LinesThatAreNoRequestSayWhy) {
  struct Case {
    QByteArray line;
    const char* why;
  };
  const Case cases[] = {
      {"status", "not JSON"},
      {"{\"request\":\"status\"", "not JSON"},
      {"[\"status\"]", "not a JSON object"},
      {"{}", "no \"request\" word"},
      {R"({"request":7})", "no \"request\" word"},
      {R"({"request":"reboot"})", "unknown request \"reboot\""},
      {R"({"request":"status","version":2})", "this program speaks version 1"},
      {R"({"request":"status","version":"1"})", "this program speaks version 1"},
      {R"({"request":"set"})", "\"set\" needs \"value\" as a string"},
      {R"({"request":"set","value":21.5})", "\"set\" needs \"value\" as a string"},
      {R"({"request":"note"})", "\"note\" needs \"text\" as a string"},
      {R"({"request":"ack","kind":1})", "\"ack\" needs \"kind\" as a string"},
      {R"({"request":"program"})", "\"program\" needs \"action\" as a string"},
      {R"({"request":"program","action":"skip"})", "unknown program action \"skip\""},
      {R"({"request":"program","action":"start"})",
       "\"program\" \"start\" needs \"name\" as a string"},
      {R"({"request":"program","action":"start","name":""})",
       "\"program\" \"start\" needs \"name\" as a string"},
      {R"({"request":"note","text":")" + QByteArray(4100, 'x') + "\"}",
       "a request line is at most 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.left(60).toStdString());
    QString why;
    EXPECT_FALSE(controlsocket::ParseRequest(c.line, &why));
    EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.why))) << why.toStdString();
  }
  // A note of 500 characters, each escaped as \uXXXX, still fits a line.
  const QString worst(500, QChar(0x01));
  const QByteArray line = controlsocket::FormatRequest({RequestKind::Note, worst}).chopped(1);
  EXPECT_LE(line.size(), controlsocket::kMaxRequestBytes);
  EXPECT_EQ(controlsocket::ParseRequest(line)->text, worst);
}

TEST(ControlProtocol, AnswersAsTheirLinesAndBack) {
  struct Case {
    Answer answer;
    const char* line;
  };
  const Case cases[] = {
      {{Result::Done, {}, {{"set_point_c", 21.5}}},
       R"({"result":"done","set_point_c":21.5,"version":1})"},
      {{Result::Refused, "not a number", {}},
       R"({"result":"refused","version":1,"why":"not a number"})"},
      {{Result::Busy, "another Set", {}}, R"({"result":"busy","version":1,"why":"another Set"})"},
      {{Result::NotReached, "gone", {{"set_point_c", 30}}},
       R"({"result":"not_reached","set_point_c":30,"version":1,"why":"gone"})"},
      {{Result::BadRequest, "not JSON", {}},
       R"({"result":"bad_request","version":1,"why":"not JSON"})"},
      {{Result::Done, {}, {{"alarms", QJsonArray{}}}},
       R"({"alarms":[],"result":"done","version":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QByteArray line = controlsocket::FormatAnswer(c.answer);
    EXPECT_EQ(line, QByteArray(c.line) + '\n');
    EXPECT_EQ(controlsocket::ParseAnswer(line.chopped(1)), c.answer);
  }
  // Fields cannot pass for the answer's own words.
  const QByteArray forged = controlsocket::FormatAnswer(
      {Result::Refused, "why", {{"result", "done"}, {"version", 9}, {"why", "x"}}});
  EXPECT_EQ(forged, QByteArray(R"({"result":"refused","version":1,"why":"why"})") + '\n');
  EXPECT_FALSE(controlsocket::ParseAnswer(R"({"result":"done","version":2})"));
  EXPECT_FALSE(controlsocket::ParseAnswer(R"({"result":"maybe","version":1})"));
  EXPECT_FALSE(controlsocket::ParseAnswer("done"));
  for (Result r : {Result::Done, Result::Refused, Result::Busy, Result::NotReached,
                   Result::NoSuchModule, Result::NoPermission, Result::BadRequest})
    EXPECT_EQ(controlsocket::ResultFromWord(controlsocket::ResultWord(r)), r);
}

TEST(ControlProtocol, SocketNamesAreOneFileNameEach) {
  EXPECT_EQ(controlsocket::SocketFileName({}), "default.sock");
  EXPECT_EQ(controlsocket::SocketFileName("default"), "default.sock");
  EXPECT_EQ(controlsocket::SocketFileName("bath-2_b"), "bath-2_b.sock");
  for (const char* bad :
       {"../x", "a/b", "a.b", "bäth", " x", "x\n", "123456789012345678901234567890123"})
    EXPECT_EQ(controlsocket::SocketFileName(QString::fromUtf8(bad)), QString()) << bad;
  EXPECT_EQ(controlsocket::SocketFileName("bath", true), "bath.sim.sock");
  EXPECT_EQ(controlsocket::SocketFileName("a.b", true), QString());
  // The real module's sockets first: the simulated one answers only when
  // no real one does.
  qputenv("XDG_RUNTIME_DIR", "/run/user/1000/");
  EXPECT_EQ(controlsocket::SocketCandidates("bath"),
            (QStringList{"/run/quorvin/bath.sock", "/run/user/1000/quorvin/bath.sock",
                         "/run/quorvin/bath.sim.sock", "/run/user/1000/quorvin/bath.sim.sock"}));
  qputenv("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(controlsocket::SocketCandidates({}),
            (QStringList{"/run/quorvin/default.sock", "/run/quorvin/default.sim.sock"}));
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
