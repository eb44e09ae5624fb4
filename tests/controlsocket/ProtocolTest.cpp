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
using controlsocket::SettleRule;

// Checks both directions of the line protocol and the socket names. FormatRequest and FormatAnswer
// must give exact one-line JSON with sorted keys and version 1, ending in a newline. ParseRequest
// and ParseAnswer must turn that line, without its newline, back into an equal value. Bad request
// lines are checked by the start of the reason written to why. SocketFileName and SocketCandidates
// are checked for which names pass and for the order of the paths tried, with XDG_RUNTIME_DIR set
// and unset by the test itself.
TEST(ControlProtocol, EachRequestAsItsLineAndBack) {
  struct Case {
    Request request;
    const char* line;
  };
  // Each case is both a formatting check and a round trip. The settle cases show a rule kept in
  // milliseconds and written in seconds: SettleRule{0.1, 300000, 3600000} becomes for_s 300 and
  // timeout_s 3600, and 500 ms becomes 0.5.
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
      {{RequestKind::Rows, {}, {}, {}, 1767225600000, 50},
       R"({"limit":50,"request":"rows","since_ms":1767225600000,"version":1})"},
      {{RequestKind::Set, "35", {}, {}, 0, 0, "web:ann.lee"},
       R"({"as":"web:ann.lee","request":"set","value":"35","version":1})"},
      {{RequestKind::Watch, {}}, R"({"request":"watch","version":1})"},
      {{RequestKind::Set, "37", {}, SettleRule{0.1, 300000, 3600000}},
       R"({"for_s":300,"request":"set","timeout_s":3600,"value":"37","version":1,"within_c":0.1})"},
      {{RequestKind::Wait, {}, {}, SettleRule{0.25, 500, 1500}},
       R"({"for_s":0.5,"request":"wait","timeout_s":1.5,"version":1,"within_c":0.25})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The formatted line must carry its newline; chopped(1) removes just that byte before parsing.
    const QByteArray line = controlsocket::FormatRequest(c.request);
    EXPECT_EQ(line, QByteArray(c.line) + '\n');
    QString why;
    const auto back = controlsocket::ParseRequest(line.chopped(1), &why);
    // why is streamed into the failure message, so a failed parse shows its reason.
    ASSERT_TRUE(back) << why.toStdString();
    // The whole Request is compared, so a field lost or defaulted differently on the way back
    // fails here.
    EXPECT_EQ(*back, c.request);
  }
  // Without a timeout, a day.
  EXPECT_EQ(controlsocket::ParseRequest(R"({"request":"wait","within_c":1,"for_s":0})")->settle,
            (SettleRule{1.0, 0, controlsocket::kDefaultSettleTimeoutMs}));
  // A person typing into socat leaves the version off.
  EXPECT_EQ(controlsocket::ParseRequest(R"({"request":"status"})"),
            (Request{RequestKind::Status, {}}));
  // Rows without a bound: the oldest kept, as many as one answer holds.
  EXPECT_EQ(controlsocket::ParseRequest(R"({"request":"rows"})"),
            (Request{RequestKind::Rows, {}, {}, {}, 0, controlsocket::kMaxRows}));
}

TEST(ControlProtocol, LinesThatAreNoRequestSayWhy) {
  struct Case {
    QByteArray line;
    const char* why;
  };
  // Each line must fail. A string version "1" fails like version 2, so the version must be a
  // number. The limit must be a whole number from 1 to 1000, so 0, 2.5 and 1001 all fail. A
  // timeout of 60 s under for_s 600 fails. The last case is a line of over 4100 bytes, refused for
  // its length alone.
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
      {R"({"request":"wait"})", "settling needs \"within_c\" and \"for_s\" as numbers"},
      {R"({"request":"set","value":"30","within_c":0.1})",
       "settling needs \"within_c\" and \"for_s\" as numbers"},
      {R"({"request":"set","value":"30","timeout_s":60})",
       "settling needs \"within_c\" and \"for_s\" as numbers"},
      {R"({"request":"wait","within_c":"0.1","for_s":10})",
       "settling needs \"within_c\" and \"for_s\" as numbers"},
      {R"({"request":"wait","within_c":0,"for_s":10})", "\"within_c\" must be above 0"},
      {R"({"request":"wait","within_c":-1,"for_s":10})", "\"within_c\" must be above 0"},
      {R"({"request":"wait","within_c":0.1,"for_s":-1})", "\"for_s\" must be from 0"},
      {R"({"request":"wait","within_c":0.1,"for_s":1e9})", "\"for_s\" must be from 0"},
      {R"({"request":"wait","within_c":0.1,"for_s":10,"timeout_s":0})",
       "\"timeout_s\" must be above 0"},
      {R"({"request":"wait","within_c":0.1,"for_s":10,"timeout_s":"1h"})",
       "\"timeout_s\" must be a number"},
      {R"({"request":"wait","within_c":0.1,"for_s":600,"timeout_s":60})",
       "\"timeout_s\" is shorter than \"for_s\""},
      {R"({"request":"rows","since_ms":-1})", "\"since_ms\" is a whole number"},
      {R"({"request":"rows","since_ms":"0"})", "\"since_ms\" is a whole number"},
      {R"({"request":"rows","limit":0})", "\"limit\" is a whole number from 1 to 1000"},
      {R"({"request":"rows","limit":2.5})", "\"limit\" is a whole number from 1 to 1000"},
      {R"({"request":"rows","limit":1001})", "\"limit\" is a whole number from 1 to 1000"},
      // Only web accounts may be named: never the window, a program or a
      // user of the PC, and never a name that would break the record's cell.
      {R"({"request":"set","value":"1","as":"window"})", "\"as\" names no asker"},
      {R"({"request":"set","value":"1","as":"quorvinctl:root"})", "\"as\" names no asker"},
      {R"({"request":"set","value":"1","as":"web:"})", "\"as\" names no asker"},
      {R"({"request":"set","value":"1","as":"web:a,b"})", "\"as\" names no asker"},
      {R"({"request":"set","value":"1","as":7})", "\"as\" names no asker"},
      {R"({"request":"program","action":"start","name":""})",
       "\"program\" \"start\" needs \"name\" as a string"},
      {R"({"request":"note","text":")" + QByteArray(4100, 'x') + "\"}",
       "a request line is at most 4096 bytes"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 bytes because the last line is over 4100 bytes long.
    SCOPED_TRACE(c.line.left(60).toStdString());
    QString why;
    EXPECT_FALSE(controlsocket::ParseRequest(c.line, &why));
    // why must start with the expected text, so the parser may add detail after it. An empty why
    // fails this check, so a reason must be given for each refusal.
    EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.why))) << why.toStdString();
  }
  // A note of 500 characters, each escaped as \uXXXX, still fits a line.
  const QString worst(500, QChar(0x01));
  // At six bytes per escaped character, 500 of them take 3000 bytes plus the JSON around them,
  // which is checked against kMaxRequestBytes.
  const QByteArray line = controlsocket::FormatRequest({RequestKind::Note, worst}).chopped(1);
  EXPECT_LE(line.size(), controlsocket::kMaxRequestBytes);
  // Parsing undoes the escapes, giving back the same 500 characters.
  EXPECT_EQ(controlsocket::ParseRequest(line)->text, worst);
}

TEST(ControlProtocol, AnswersAsTheirLinesAndBack) {
  struct Case {
    Answer answer;
    const char* line;
  };
  // Answer fields sit alongside result, version and why in one sorted object. A null field such as
  // last_reading_c is written as null rather than dropped.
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
      {{Result::Timeout, "not settled", {{"last_reading_c", QJsonValue()}}},
       R"({"last_reading_c":null,"result":"timeout","version":1,"why":"not settled"})"},
      {{Result::Interrupted, "set", {{"by", "window"}}},
       R"({"by":"window","result":"interrupted","version":1,"why":"set"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QByteArray line = controlsocket::FormatAnswer(c.answer);
    EXPECT_EQ(line, QByteArray(c.line) + '\n');
    // ParseAnswer gives back an Answer equal to the one formatted, fields included.
    EXPECT_EQ(controlsocket::ParseAnswer(line.chopped(1)), c.answer);
  }
  // Fields cannot pass for the answer's own words.
  const QByteArray forged = controlsocket::FormatAnswer(
      {Result::Refused, "why", {{"result", "done"}, {"version", 9}, {"why", "x"}}});
  // Fields named result, version or why are dropped, and the answer's own words win: refused,
  // version 1, and why "why".
  EXPECT_EQ(forged, QByteArray(R"({"result":"refused","version":1,"why":"why"})") + '\n');
  // An answer of another version, an unknown result word, or text that is not JSON gives no
  // Answer.
  EXPECT_FALSE(controlsocket::ParseAnswer(R"({"result":"done","version":2})"));
  EXPECT_FALSE(controlsocket::ParseAnswer(R"({"result":"maybe","version":1})"));
  EXPECT_FALSE(controlsocket::ParseAnswer("done"));
  // Each listed Result is mapped to its word and back to the same value.
  for (Result r :
       {Result::Done, Result::Refused, Result::Busy, Result::NotReached, Result::NoSuchModule,
        Result::NoPermission, Result::BadRequest, Result::Timeout, Result::Interrupted})
    EXPECT_EQ(controlsocket::ResultFromWord(controlsocket::ResultWord(r)), r);
}

TEST(ControlProtocol, SocketNamesAreOneFileNameEach) {
  // No name and "default" give the same file name.
  EXPECT_EQ(controlsocket::SocketFileName({}), "default.sock");
  EXPECT_EQ(controlsocket::SocketFileName("default"), "default.sock");
  // Letters, digits, a hyphen and an underscore pass as they are.
  EXPECT_EQ(controlsocket::SocketFileName("bath-2_b"), "bath-2_b.sock");
  // Path parts, dots, non-ASCII letters, spaces, line ends and a 33-character name are refused
  // with an empty string.
  for (const char* bad :
       {"../x", "a/b", "a.b", "bäth", " x", "x\n", "123456789012345678901234567890123"})
    EXPECT_EQ(controlsocket::SocketFileName(QString::fromUtf8(bad)), QString()) << bad;
  // The second argument inserts ".sim" before ".sock"; a bad name is still refused.
  EXPECT_EQ(controlsocket::SocketFileName("bath", true), "bath.sim.sock");
  EXPECT_EQ(controlsocket::SocketFileName("a.b", true), QString());
  // The real module's sockets first: the simulated one answers only when
  // no real one does.
  qputenv("XDG_RUNTIME_DIR", "/run/user/1000/");
  // The trailing slash in XDG_RUNTIME_DIR adds no double slash, and /run/quorvin comes before the
  // runtime folder within each kind.
  EXPECT_EQ(controlsocket::SocketCandidates("bath"),
            (QStringList{"/run/quorvin/bath.sock", "/run/user/1000/quorvin/bath.sock",
                         "/run/quorvin/bath.sim.sock", "/run/user/1000/quorvin/bath.sim.sock"}));
  // A relative XDG_RUNTIME_DIR is ignored, leaving only the /run/quorvin paths.
  qputenv("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(controlsocket::SocketCandidates({}),
            (QStringList{"/run/quorvin/default.sock", "/run/quorvin/default.sim.sock"}));
  // Unset so the variable does not reach later tests in the same process.
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
