/*
 * Turns control-socket requests and answers into single JSON lines and back, and checks every
 * field a request may carry against the protocol's bounds. Two tables pair each request kind and
 * each result with its word, and every conversion in either direction searches them in order.
 * ParseRequest checks in a fixed order: size, one JSON object, version, request word, the kind's
 * text field, then the fields of that kind (program action and name, settling, rows range), then
 * the optional asker. The first failure ends it with a reason. Both formatters end in one helper
 * that writes compact JSON and a newline.
 */
#include "controlsocket/Protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace controlsocket {

namespace {

// One entry per request kind. A kind left out of kRequests would format as an empty word and never
// parse.
struct RequestName {
  const char* word;
  RequestKind kind;
};
constexpr RequestName kRequests[] = {
    {"status", RequestKind::Status},   {"set", RequestKind::Set},
    {"alarms", RequestKind::Alarms},   {"ack", RequestKind::Ack},
    {"dismiss", RequestKind::Dismiss}, {"note", RequestKind::Note},
    {"program", RequestKind::Program}, {"rows", RequestKind::Rows},
    {"watch", RequestKind::Watch},     {"wait", RequestKind::Wait},
};

// The result words. Each is non-empty, so an empty or unknown word never maps to a result.
struct ResultName {
  const char* word;
  Result result;
};
constexpr ResultName kResults[] = {
    {"done", Result::Done},
    {"refused", Result::Refused},
    {"busy", Result::Busy},
    {"not_reached", Result::NotReached},
    {"no_such_module", Result::NoSuchModule},
    {"no_permission", Result::NoPermission},
    {"bad_request", Result::BadRequest},
    {"closing", Result::Closing},
    {"too_many_connections", Result::TooManyConnections},
    {"timeout", Result::Timeout},
    {"interrupted", Result::Interrupted},
};

// The field that carries a request's text, if it has one.
const char* TextField(RequestKind kind) {
  // Only these four kinds carry a text field. Every other kind gets nullptr, so ParseRequest reads
  // no text for it and FormatRequest writes none.
  switch (kind) {
    case RequestKind::Set:
      return "value";
    case RequestKind::Ack:
      return "kind";
    case RequestKind::Note:
      return "text";
    case RequestKind::Program:
      return "action";
    default:
      return nullptr;
  }
}

// A parse error, or a top-level array or scalar, gives nothing. The reason goes to `why` only when
// the caller passed one; ParseAnswer passes none.
std::optional<QJsonObject> OneObject(const QByteArray& line, QString* why) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError) {
    if (why) *why = QStringLiteral("not JSON: %1").arg(error.errorString());
    return std::nullopt;
  }
  if (!document.isObject()) {
    if (why) *why = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return document.object();
}

// A version field that is absent (a person typing into socat) counts as
// this one.
bool OurVersion(const QJsonObject& object) {
  // Only a number exactly equal to kVersion passes, so the string "1" or 1.5 is refused, while a
  // line with no version field is accepted.
  const QJsonValue version = object.value(QLatin1String("version"));
  return version.isUndefined() || (version.isDouble() && version.toDouble() == kVersion);
}

// Seconds as the line carries them, from ms.
double Seconds(uint32_t ms) {
  // Divides by 1000.0 so fractions survive: kDefaultSettleTimeoutMs, 86400000 ms, becomes 86400 s.
  return ms / 1000.0;
}

// A settling rule's fields of `object`: none when it has none (and `needed`
// is false), else the rule, or nothing with `why`.
std::optional<SettleRule> ReadSettle(const QJsonObject& object, bool needed, bool* bad,
                                     QString* why) {
  const QJsonValue within = object.value(QLatin1String("within_c"));
  const QJsonValue hold = object.value(QLatin1String("for_s"));
  const QJsonValue timeout = object.value(QLatin1String("timeout_s"));
  *bad = false;
  // A set with no settling field at all has no rule; this returns with `bad` still false. Once any
  // one field appears, both within_c and for_s must be numbers, so a lone timeout_s is refused.
  if (!needed && within.isUndefined() && hold.isUndefined() && timeout.isUndefined())
    return std::nullopt;
  // Marks the rule as wrong and passes the reason on. `bad` is what tells "no rule" apart from "a
  // wrong rule", since both return nothing.
  auto fail = [&](const QString& text) {
    *bad = true;
    if (why) *why = text;
    return std::nullopt;
  };
  if (!within.isDouble() || !hold.isDouble())
    return fail(QStringLiteral("settling needs \"within_c\" and \"for_s\" as numbers"));
  if (!timeout.isUndefined() && !timeout.isDouble())
    return fail(QStringLiteral("\"timeout_s\" must be a number"));
  const double withinC = within.toDouble();
  const double holdS = hold.toDouble();
  const double timeoutS =
      timeout.isUndefined() ? Seconds(kDefaultSettleTimeoutMs) : timeout.toDouble();
  // The one ceiling for both the hold and the timeout: kMaxSettleMs is 604800000 ms, so 604800 s.
  const double longestS = Seconds(kMaxSettleMs);
  // The negations let NaN through to the refusal.
  if (!(withinC > 0 && withinC <= kMaxWithinC))
    return fail(QStringLiteral("\"within_c\" must be above 0 and at most %1").arg(kMaxWithinC));
  if (!(holdS >= 0 && holdS <= longestS))
    return fail(QStringLiteral("\"for_s\" must be from 0 to %1").arg(longestS));
  if (!(timeoutS > 0 && timeoutS <= longestS))
    return fail(QStringLiteral("\"timeout_s\" must be above 0 and at most %1").arg(longestS));
  // Equal values are accepted: for_s 60 with timeout_s 60 can still settle at the very end.
  if (timeoutS < holdS)
    return fail(QStringLiteral("\"timeout_s\" is shorter than \"for_s\": it could never settle"));
  // Seconds round to the nearest millisecond, so for_s 0.0004 becomes 0 ms. The bounds checked
  // above keep both products within uint32_t.
  return SettleRule{withinC, static_cast<uint32_t>(std::llround(holdS * 1000)),
                    static_cast<uint32_t>(std::llround(timeoutS * 1000))};
}

// Compact JSON escapes any newline inside a string, so the trailing '\n' is the only one in the
// line, and a line reader can split on it.
QByteArray Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

// The "web:" prefix is case-sensitive. Each UTF-16 unit of the name must be below 128, so only
// ASCII letters, digits, '.', '-' and '_' pass. "web:ann_1" passes; "web:" and a 33-character name
// do not.
bool IsNamedAsker(const QString& asker) {
  if (!asker.startsWith(QLatin1String("web:"))) return false;
  const QStringView name = QStringView(asker).mid(4);
  return !name.isEmpty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](QChar c) {
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_');
  });
}

// An unknown kind gives an empty string rather than failing.
QString RequestWord(RequestKind kind) {
  for (const RequestName& r : kRequests)
    if (r.kind == kind) return QString::fromLatin1(r.word);
  return QString();
}

// The match is exact and case-sensitive, so "Status" names no request.
std::optional<RequestKind> RequestFromWord(const QString& word) {
  for (const RequestName& r : kRequests)
    if (word == QLatin1String(r.word)) return r.kind;
  return std::nullopt;
}

QString ResultWord(Result result) {
  for (const ResultName& r : kResults)
    if (r.result == result) return QString::fromLatin1(r.word);
  return QString();
}

std::optional<Result> ResultFromWord(const QString& word) {
  for (const ResultName& r : kResults)
    if (word == QLatin1String(r.word)) return r.result;
  return std::nullopt;
}

QByteArray FormatRequest(const Request& request) {
  // Version and request word come first in every request. The fields after them are written only
  // for the kinds whose parsing reads them.
  QJsonObject object{{"version", kVersion}, {"request", RequestWord(request.kind)}};
  const char* field = TextField(request.kind);
  // An ack with empty text leaves "kind" out, which the parser reads as every alarm. Other kinds
  // with a text field always write it, even when it is empty.
  if (field && !(request.kind == RequestKind::Ack && request.text.isEmpty()))
    object.insert(QLatin1String(field), request.text);
  if (request.kind == RequestKind::Program && !request.name.isEmpty())
    object.insert(QLatin1String("name"), request.name);
  // Settling goes out in seconds, as ParseRequest reads it: forMs 1500 is written as 1.5.
  if (request.settle) {
    object.insert(QLatin1String("within_c"), request.settle->withinC);
    object.insert(QLatin1String("for_s"), Seconds(request.settle->forMs));
    object.insert(QLatin1String("timeout_s"), Seconds(request.settle->timeoutMs));
  }
  // A since_ms or limit of 0 is left out. The parser then takes the oldest kept row and kMaxRows.
  if (request.kind == RequestKind::Rows) {
    if (request.sinceMs > 0) object.insert(QLatin1String("since_ms"), qint64(request.sinceMs));
    if (request.limit > 0) object.insert(QLatin1String("limit"), request.limit);
  }
  if (!request.asker.isEmpty()) object.insert(QLatin1String("as"), request.asker);
  return Line(object);
}

std::optional<Request> ParseRequest(const QByteArray& line, QString* why) {
  // The size is checked before any parsing, on the line without its newline.
  if (line.size() > kMaxRequestBytes) {
    if (why) *why = QStringLiteral("a request line is at most %1 bytes").arg(kMaxRequestBytes);
    return std::nullopt;
  }
  const auto object = OneObject(line, why);
  if (!object) return std::nullopt;
  if (!OurVersion(*object)) {
    if (why) *why = QStringLiteral("this program speaks version %1 of the protocol").arg(kVersion);
    return std::nullopt;
  }
  const QJsonValue word = object->value(QLatin1String("request"));
  // A "request" field that is present but not a string is reported as missing, the same as no
  // field at all.
  const auto kind = word.isString() ? RequestFromWord(word.toString()) : std::nullopt;
  if (!kind) {
    if (why)
      *why = word.isString() ? QStringLiteral("unknown request \"%1\"").arg(word.toString())
                             : QStringLiteral("no \"request\" word");
    return std::nullopt;
  }
  Request request{*kind, QString()};
  if (const char* field = TextField(*kind)) {
    const QJsonValue text = object->value(QLatin1String(field));
    // Only ack may leave its field out. For every other kind, a missing or non-string field is
    // refused; for ack, a present non-string one is refused.
    const bool optional = *kind == RequestKind::Ack;
    if (text.isString()) {
      request.text = text.toString();
    } else if (!(optional && text.isUndefined())) {
      if (why) *why = QStringLiteral("\"%1\" needs \"%2\" as a string").arg(word.toString(), field);
      return std::nullopt;
    }
  }
  if (*kind == RequestKind::Program) {
    // The action must match one of kProgramActions exactly.
    const bool known = std::any_of(
        std::begin(kProgramActions), std::end(kProgramActions),
        [&request](const char* action) { return request.text == QLatin1String(action); });
    if (!known) {
      if (why) *why = QStringLiteral("unknown program action \"%1\"").arg(request.text);
      return std::nullopt;
    }
    const QJsonValue name = object->value(QLatin1String("name"));
    // Only start reads "name". A name sent with any other action is ignored, not refused.
    if (request.text == QLatin1String("start")) {
      // An empty name names no program (and would not be written again).
      if (!name.isString() || name.toString().isEmpty()) {
        if (why) *why = QStringLiteral("\"program\" \"start\" needs \"name\" as a string");
        return std::nullopt;
      }
      request.name = name.toString();
    }
  }
  // ReadSettle insists on a rule for a wait, so a parsed wait always carries one. Server::Handle
  // dereferences it on that basis.
  if (*kind == RequestKind::Set || *kind == RequestKind::Wait) {
    bool bad = false;
    request.settle = ReadSettle(*object, *kind == RequestKind::Wait, &bad, why);
    if (bad) return std::nullopt;
  }
  if (*kind == RequestKind::Rows) {
    // JSON numbers are doubles: whole ones up to 2^53 are exact, which
    // holds every instant in milliseconds for the next 285000 years.
    const QJsonValue since = object->value(QLatin1String("since_ms"));
    const QJsonValue limit = object->value(QLatin1String("limit"));
    // Checks type, range and wholeness in that order. The short-circuit means the int64_t cast
    // only sees values already in range. The round trip drops any fraction, so 10.5 fails and 10.0
    // passes. NaN fails the range test.
    const auto whole = [](const QJsonValue& v, double low, double high) {
      return v.isDouble() && v.toDouble() >= low && v.toDouble() <= high &&
             v.toDouble() == static_cast<double>(static_cast<int64_t>(v.toDouble()));
    };
    if (!since.isUndefined() && !whole(since, 0, 9007199254740992.0)) {
      if (why) *why = QStringLiteral("\"since_ms\" is a whole number of milliseconds");
      return std::nullopt;
    }
    if (!limit.isUndefined() && !whole(limit, 1, kMaxRows)) {
      if (why) *why = QStringLiteral("\"limit\" is a whole number from 1 to %1").arg(kMaxRows);
      return std::nullopt;
    }
    // Absent fields default to 0, meaning the oldest kept row, and to kMaxRows.
    request.sinceMs = since.isUndefined() ? 0 : static_cast<int64_t>(since.toDouble());
    request.limit = limit.isUndefined() ? kMaxRows : static_cast<int>(limit.toDouble());
  }
  const QJsonValue as = object->value(QLatin1String("as"));
  // When "as" is present it must be a string that IsNamedAsker accepts. Whether this peer may name
  // an asker at all is decided by the server, not here.
  if (!as.isUndefined()) {
    if (!as.isString() || !IsNamedAsker(as.toString())) {
      if (why) *why = QStringLiteral("\"as\" names no asker a client may name (web:NAME)");
      return std::nullopt;
    }
    request.asker = as.toString();
  }
  return request;
}

QByteArray FormatAnswer(const Answer& answer) {
  // Starts from the caller's fields, so version and result overwrite any of the same name. An
  // empty why also removes a "why" the fields held, so a done answer never carries one.
  QJsonObject object = answer.fields;
  object.insert(QLatin1String("version"), kVersion);
  object.insert(QLatin1String("result"), ResultWord(answer.result));
  if (!answer.why.isEmpty())
    object.insert(QLatin1String("why"), answer.why);
  else
    object.remove(QLatin1String("why"));
  return Line(object);
}

std::optional<Answer> ParseAnswer(const QByteArray& line) {
  // The size cap is applied before parsing, as in ParseRequest.
  if (line.size() > kMaxAnswerBytes) return std::nullopt;
  auto object = OneObject(line, nullptr);
  if (!object || !OurVersion(*object)) return std::nullopt;
  // take() removes result and why from the object, and version is removed below, so `fields` ends
  // up holding only the answer's own fields. A why that is missing or not a string gives an empty
  // string.
  const QJsonValue word = object->take(QLatin1String("result"));
  const auto result = word.isString() ? ResultFromWord(word.toString()) : std::nullopt;
  if (!result) return std::nullopt;
  Answer answer;
  answer.result = *result;
  answer.why = object->take(QLatin1String("why")).toString();
  object->remove(QLatin1String("version"));
  answer.fields = *object;
  return answer;
}

}  // namespace controlsocket
