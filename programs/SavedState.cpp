/*
 * Turns a SavedState into an indented, versioned JSON object and back, and stores or loads it at a
 * path. StateToJson writes every field, except that it leaves out the ramp start when there is
 * none and the pause details when the state is not paused. StateFromJson rejects text whose
 * version differs, or whose required fields are missing or out of range, so a caller gets a whole
 * state or none. WriteState passes the JSON to platform::ReplaceFile, and ReadState tells an
 * absent file apart from one that exists but does not parse.
 */
#include "programs/SavedState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "platform/AtomicFile.h"

namespace programs {

namespace {

constexpr int kVersion = 1;

// Any kind other than Set or Stop is written as "hold". Only a Set carries its temperature, so a
// Stop gives {"kind":"stop","line":n}.
QJsonObject ActionJson(const Action& action) {
  QJsonObject o;
  o[QStringLiteral("kind")] = action.kind == Action::Set    ? QStringLiteral("set")
                              : action.kind == Action::Stop ? QStringLiteral("stop")
                                                            : QStringLiteral("hold");
  if (action.kind == Action::Set) o[QStringLiteral("celsius")] = action.celsius;
  o[QStringLiteral("line")] = action.line;
  return o;
}

// Reverses ActionJson. An unknown kind, or "set" without a numeric celsius, gives none, and then
// the whole state fails to load. A missing line reads as 0.
std::optional<Action> ActionFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QString kind = o.value(QStringLiteral("kind")).toString();
  Action action;
  action.line = o.value(QStringLiteral("line")).toInt();
  if (kind == QLatin1String("hold")) {
    action.kind = Action::Hold;
  } else if (kind == QLatin1String("stop")) {
    action.kind = Action::Stop;
  } else if (kind == QLatin1String("set") && o.value(QStringLiteral("celsius")).isDouble()) {
    action.kind = Action::Set;
    action.celsius = o.value(QStringLiteral("celsius")).toDouble();
  } else {
    return std::nullopt;
  }
  return action;
}

}  // namespace

QByteArray StateToJson(const SavedState& s) {
  QJsonObject o;
  o[QStringLiteral("version")] = kVersion;
  o[QStringLiteral("program")] = s.program;
  o[QStringLiteral("checksum")] = s.checksum;
  o[QStringLiteral("steps")] = QJsonArray::fromStringList(s.steps);
  o[QStringLiteral("step")] = s.step;
  o[QStringLiteral("done_ms")] = static_cast<qint64>(s.doneMs);
  o[QStringLiteral("elapsed_ms")] = static_cast<qint64>(s.elapsedMs);
  if (s.rampFromC) o[QStringLiteral("ramp_from_c")] = *s.rampFromC;
  o[QStringLiteral("band_reached")] = s.bandReached;
  o[QStringLiteral("paused")] = s.paused;
  if (s.paused) {
    o[QStringLiteral("paused_why")] = s.pausedWhy;
    o[QStringLiteral("reach_pause")] = s.reachPause;
  }
  o[QStringLiteral("abort")] = ActionJson(s.abort);
  o[QStringLiteral("saved_ms")] = static_cast<qint64>(s.savedWallMs);
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<SavedState> StateFromJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  // A missing version reads as 0, so it is refused like any other version.
  if (o.value(QStringLiteral("version")).toInt() != kVersion) return std::nullopt;
  SavedState s;
  s.program = o.value(QStringLiteral("program")).toString();
  s.checksum = o.value(QStringLiteral("checksum")).toString();
  for (const QJsonValue& step : o.value(QStringLiteral("steps")).toArray())
    s.steps << step.toString();
  s.step = o.value(QStringLiteral("step")).toInt();
  // Accepts only a non-negative whole number: 1500 passes, while 1500.5, -1, the string "1500" or
  // an absent key give none.
  const auto whole = [&o](const char* key) -> std::optional<int64_t> {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() != std::floor(v.toDouble()))
      return std::nullopt;
    return static_cast<int64_t>(v.toDouble());
  };
  const auto done = whole("done_ms");
  const auto elapsed = whole("elapsed_ms");
  const auto saved = whole("saved_ms");
  const auto abort = ActionFrom(o.value(QStringLiteral("abort")));
  // Every one of these checks must pass or nothing loads. For example, three steps with step 4 is
  // refused, and so is a missing "step", which reads as 0.
  if (s.program.isEmpty() || s.checksum.isEmpty() || s.steps.isEmpty() || s.step < 1 ||
      s.step > s.steps.size() || !done || !elapsed || !saved || !abort)
    return std::nullopt;
  s.doneMs = *done;
  s.elapsedMs = *elapsed;
  s.savedWallMs = *saved;
  s.abort = *abort;
  // Optional fields are read after validation. An absent ramp start stays empty, and absent
  // booleans read as false.
  if (o.value(QStringLiteral("ramp_from_c")).isDouble())
    s.rampFromC = o.value(QStringLiteral("ramp_from_c")).toDouble();
  s.bandReached = o.value(QStringLiteral("band_reached")).toBool();
  s.paused = o.value(QStringLiteral("paused")).toBool();
  if (s.paused) {
    s.pausedWhy = o.value(QStringLiteral("paused_why")).toString();
    s.reachPause = o.value(QStringLiteral("reach_pause")).toBool();
  }
  return s;
}

bool WriteState(const QString& path, const SavedState& state, QString* why) {
  return platform::ReplaceFile(path, StateToJson(state), why);
}

std::optional<SavedState> ReadState(const QString& path, bool* unreadable) {
  *unreadable = false;
  QFile file(path);
  // A missing file means there is no saved program: the result is none, with unreadable left
  // false.
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    *unreadable = true;
    return std::nullopt;
  }
  // At most 1 << 20 bytes are read. Longer text is cut at that size, fails to parse, and so counts
  // as unreadable.
  std::optional<SavedState> state = StateFromJson(file.read(1 << 20));
  *unreadable = !state.has_value();
  return state;
}

}  // namespace programs
