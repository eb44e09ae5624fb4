#include "controlsocket/Protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <iterator>

namespace controlsocket {

namespace {

struct RequestName {
  const char* word;
  RequestKind kind;
};
constexpr RequestName kRequests[] = {
    {"status", RequestKind::Status},   {"set", RequestKind::Set},
    {"alarms", RequestKind::Alarms},   {"ack", RequestKind::Ack},
    {"dismiss", RequestKind::Dismiss}, {"note", RequestKind::Note},
    {"program", RequestKind::Program},
};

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
};

// The field that carries a request's text, if it has one.
const char* TextField(RequestKind kind) {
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
  const QJsonValue version = object.value(QLatin1String("version"));
  return version.isUndefined() || (version.isDouble() && version.toDouble() == kVersion);
}

QByteArray Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

QString RequestWord(RequestKind kind) {
  for (const RequestName& r : kRequests)
    if (r.kind == kind) return QString::fromLatin1(r.word);
  return QString();
}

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
  QJsonObject object{{"version", kVersion}, {"request", RequestWord(request.kind)}};
  const char* field = TextField(request.kind);
  if (field && !(request.kind == RequestKind::Ack && request.text.isEmpty()))
    object.insert(QLatin1String(field), request.text);
  if (request.kind == RequestKind::Program && !request.name.isEmpty())
    object.insert(QLatin1String("name"), request.name);
  return Line(object);
}

std::optional<Request> ParseRequest(const QByteArray& line, QString* why) {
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
    const bool optional = *kind == RequestKind::Ack;
    if (text.isString()) {
      request.text = text.toString();
    } else if (!(optional && text.isUndefined())) {
      if (why) *why = QStringLiteral("\"%1\" needs \"%2\" as a string").arg(word.toString(), field);
      return std::nullopt;
    }
  }
  if (*kind == RequestKind::Program) {
    const bool known = std::any_of(
        std::begin(kProgramActions), std::end(kProgramActions),
        [&request](const char* action) { return request.text == QLatin1String(action); });
    if (!known) {
      if (why) *why = QStringLiteral("unknown program action \"%1\"").arg(request.text);
      return std::nullopt;
    }
    const QJsonValue name = object->value(QLatin1String("name"));
    if (request.text == QLatin1String("start")) {
      // An empty name names no program (and would not be written again).
      if (!name.isString() || name.toString().isEmpty()) {
        if (why) *why = QStringLiteral("\"program\" \"start\" needs \"name\" as a string");
        return std::nullopt;
      }
      request.name = name.toString();
    }
  }
  return request;
}

QByteArray FormatAnswer(const Answer& answer) {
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
  if (line.size() > kMaxAnswerBytes) return std::nullopt;
  auto object = OneObject(line, nullptr);
  if (!object || !OurVersion(*object)) return std::nullopt;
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
