// The control socket's protocol: what a client (quorvinctl, a script) and
// the program say to each other over a module's Unix socket, one JSON
// object a line each way. docs/control-socket.md is the contract; this is
// its one implementation, shared by the server (controlsocket/Server.h) and
// quorvinctl. Qt Core only: no socket, no clock.
//
// A request:  {"version": 1, "request": "set", "value": "21.5"}
// An answer:  {"version": 1, "result": "done", "set_point_c": 21.5}
//
// Every function here is pure and may be called from any thread.
#ifndef QUORVIN_CONTROLSOCKET_PROTOCOL_H
#define QUORVIN_CONTROLSOCKET_PROTOCOL_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace controlsocket {

// The protocol's version: both sides put it in every line. A change that
// an older peer would misread takes the next number; fields that an older
// peer may ignore are added without one.
inline constexpr int kVersion = 1;

// The longest request line the server reads, in bytes without its "\n"
// (a note of 500 characters fits even with every character escaped as
// \uXXXX); a longer one is answered bad_request and the connection closed.
inline constexpr qsizetype kMaxRequestBytes = 4096;
// The longest answer line a client reads (the status with both sensors and
// every alarm is well under it).
inline constexpr qsizetype kMaxAnswerBytes = 65536;

// When a set or a wait is answered: once sensor 1's whole readings have
// stayed within ±withinC of the set point for forMs (controlsocket/Settling.h),
// or at timeoutMs from the request's arrival.
struct SettleRule {
  double withinC = 0.0;    // °C, above 0
  uint32_t forMs = 0;      // ms
  uint32_t timeoutMs = 0;  // ms

  bool operator==(const SettleRule&) const = default;
};

enum class RequestKind { Status, Set, Alarms, Ack, Dismiss, Note, Program, Rows, Watch, Wait };

struct Request {
  RequestKind kind = RequestKind::Status;
  // Set: the set point's text as typed (the Set path judges it). Ack: the
  // alarm kind's word, or empty for every alarm. Note: the note's text.
  // Program: the action (one of kProgramActions).
  QString text;
  // Program start: the program's name.
  QString name = {};
  // Set (optional) and Wait: when to answer, from `within_c`, `for_s` and
  // `timeout_s` (kDefaultSettleTimeoutMs when left out).
  std::optional<SettleRule> settle = {};
  // Rows: the record's rows after this instant (UTC milliseconds since the
  // epoch; 0: as far back as the program keeps them), at most `limit` of
  // them (1 to kMaxRows).
  int64_t sinceMs = 0;
  int limit = 0;
  // Another asker named by the client ("web:NAME"): the record names it in
  // place of the peer. Empty: the peer itself. Only some peers may name one
  // (controlsocket/Server.h).
  QString asker = {};

  bool operator==(const Request&) const = default;
};

// The actions of a program request: "list", "start" (with a name), "pause",
// "resume", "next", "stop", "status".
inline constexpr const char* kProgramActions[] = {"list", "start", "pause", "resume",
                                                  "next", "stop",  "status"};

// The most rows one rows answer holds; fewer when they would make the
// answer longer than kMaxRowsAnswerBytes, and then "more" says so.
inline constexpr int kMaxRows = 1000;
inline constexpr qsizetype kMaxRowsAnswerBytes = 60000;

// Whether `asker` is one a client may name: "web:" and a web account's name
// (1 to 32 ASCII letters, digits, ".", "-" and "_").
bool IsNamedAsker(const QString& asker);

// "status", "set", "alarms", "ack", "dismiss", "note", "program", "rows", "watch",
// "wait".
// The bounds of a settling rule's fields: a band above 0 and at most
// kMaxWithinC; a hold from 0 and a timeout above 0, each at most
// kMaxSettleMs; a timeout no shorter than the hold.
inline constexpr double kMaxWithinC = 100.0;
inline constexpr uint32_t kMaxSettleMs = 7u * 24 * 3600 * 1000;
inline constexpr uint32_t kDefaultSettleTimeoutMs = 24u * 3600 * 1000;

QString RequestWord(RequestKind kind);
std::optional<RequestKind> RequestFromWord(const QString& word);

// What came of a request. The words are the contract's; the server sends
// the first five and bad_request, a client concludes the other two itself
// (no socket; a socket it may not open, or a connection closed unanswered).
// Timeout and Interrupted end a set's or a wait's settling only.
enum class Result {
  Done,
  Refused,
  Busy,
  NotReached,
  NoSuchModule,
  NoPermission,
  BadRequest,
  Closing,             // the program ends: the request was not carried out, or not to its end
  TooManyConnections,  // every connection the server takes is open: try again
  Timeout,
  Interrupted
};

// "done", "refused", "busy", "not_reached", "no_such_module",
// "no_permission", "bad_request", "closing", "too_many_connections",
// "timeout", "interrupted".
QString ResultWord(Result result);
std::optional<Result> ResultFromWord(const QString& word);

struct Answer {
  Result result = Result::Done;
  // One sentence for a person when the result is not done; empty otherwise.
  QString why;
  // The answer's other fields (the status, the alarms, the set point sent...).
  QJsonObject fields;

  bool operator==(const Answer&) const = default;
};

// A request as its line, with the "\n".
QByteArray FormatRequest(const Request& request);
// One request line (without its "\n"). Returns the request, or nothing with
// `why` saying what is wrong: not one JSON object, another version, no or
// an unknown request word, a field missing or not a string (set's value,
// note's text, program's action and, for start, name; ack's kind is
// optional), a program action that is none of kProgramActions, a settling
// field that is no number within its bounds (or within_c and for_s not
// both there: a wait needs them, a set takes both or none), rows' since_ms
// or limit that is no whole number in range (both optional), an "as" that
// is no asker a client may name (IsNamedAsker), or longer than
// kMaxRequestBytes.
std::optional<Request> ParseRequest(const QByteArray& line, QString* why = nullptr);

// An answer as its line, with the "\n": `fields` first, then version,
// result and why (which win over fields of the same names).
QByteArray FormatAnswer(const Answer& answer);
// One answer line (without its "\n"); nothing when it is not an answer of
// this version (not one object, another version, no known result word).
std::optional<Answer> ParseAnswer(const QByteArray& line);

}  // namespace controlsocket

#endif
