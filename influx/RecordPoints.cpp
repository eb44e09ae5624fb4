/*
 * Builds the line-protocol text for one record row: a point for each sensor that has a state, and
 * one point for the row's own cells. All of them share one nanosecond time, which TimeNs spreads
 * apart for rows of the same millisecond.
 */
#include "influx/RecordPoints.h"

#include "record/SensorState.h"

namespace influx {
namespace {

// How many distinct milliseconds are remembered for the points' times.
constexpr int kRecentMilliseconds = 64;

}  // namespace

// Looks the millisecond up among the recent ones; a repeat takes its earlier count as the
// nanosecond offset and raises it. Example: three rows at 5 ms give 5000000, 5000001 and 5000002.
int64_t RecordPoints::TimeNs(int64_t utcMs) {
  int seen = 0;
  for (auto& [ms, count] : recent_)
    if (ms == utcMs) {
      seen = count++;
      return utcMs * 1000000 + seen;
    }
  recent_.append({utcMs, 1});
  // Only the newest 64 milliseconds are kept, so a millisecond that has dropped out of the list
  // starts again at offset 0.
  if (recent_.size() > kRecentMilliseconds) recent_.removeFirst();
  return utcMs * 1000000;
}

QByteArray RecordPoints::Lines(const record::Row& row) {
  const int64_t timeNs = TimeNs(row.utcMs);
  QByteArray lines;
  for (int s = 0; s < 2; ++s) {
    const record::SensorCell& cell = row.sensors[s];
    if (cell.state == record::SensorState::None) continue;
    Point point{style_.measurement, style_.tags, {}, timeNs};
    point.tags.append({QStringLiteral("sensor"), QString::number(s + 1)});
    point.fields.append({QStringLiteral("state"), QString(record::SensorStateWord(cell.state))});
    // A sensor gets a celsius field only when it is Reading and has a value; every other state
    // carries only "state".
    if (cell.state == record::SensorState::Reading && cell.celsius)
      point.fields.append({QStringLiteral("celsius"), *cell.celsius});
    lines += Line(point);
  }
  Point point{style_.measurement, style_.tags, {}, timeNs};
  // Kind Other has no fixed word, so the row's own kind text is written instead.
  const QString kind = row.kind == record::Kind::Other ? row.kindText : record::KindWord(row.kind);
  point.fields.append({QStringLiteral("kind"), kind});
  auto number = [&point](const char* key, const std::optional<double>& value) {
    if (value) point.fields.append({QLatin1String(key), *value});
  };
  auto text = [&point](const char* key, const QString& value) {
    if (!value.isEmpty()) point.fields.append({QLatin1String(key), value});
  };
  auto whole = [&point](const char* key, const std::optional<int>& value) {
    if (value) point.fields.append({QLatin1String(key), int64_t{*value}});
  };
  number("set_point_c", row.setPoint);
  number("low_limit_c", row.lowLimit);
  number("high_limit_c", row.highLimit);
  text("event", row.event);
  text("alarm_kind", row.alarmKind);
  whole("alarm_sensor", row.alarmSensor);
  text("source", row.source);
  text("note", row.note);
  text("program", row.program);
  whole("program_step", row.programStep);
  lines += Line(point);
  return lines;
}

}  // namespace influx
