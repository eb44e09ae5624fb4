#include "record/RecentRows.h"

#include <QDateTime>

#include <algorithm>

namespace record {

RecentRows::RecentRows(QString folder, std::function<int64_t()> utcMsNow, int64_t keepMs)
    : folder_(std::move(folder)), now_(std::move(utcMsNow)), keepMs_(keepMs), reader_(folder_) {
  reader_.SetClock(now_);
}

void RecentRows::Refresh() {
  const int64_t oldest = now_() - keepMs_;
  // Day files are named by the writer's local date: a day's margin on the
  // early side covers any offset. Moving the first day makes the reader
  // start anew, which it does once a day at most.
  const QDate first = QDateTime::fromMSecsSinceEpoch(oldest, Qt::UTC).date().addDays(-1);
  if (first != firstDay_) {
    firstDay_ = first;
    reader_.SetDays(first, QDate());
  }
  RecordReader::Batch batch = reader_.Poll();
  if (batch.restart) rows_.clear();
  for (Row& row : batch.rows) rows_.push_back(std::move(row));
  while (!rows_.empty() && rows_.front().utcMs < oldest) rows_.pop_front();
}

std::vector<Row> RecentRows::Since(int64_t sinceMs, size_t limit, bool* more) {
  Refresh();
  // Rows are in time order: the first one after `sinceMs` by a search.
  auto it = std::upper_bound(rows_.begin(), rows_.end(), sinceMs,
                             [](int64_t ms, const Row& row) { return ms < row.utcMs; });
  std::vector<Row> out;
  for (; it != rows_.end() && out.size() < limit; ++it) out.push_back(*it);
  if (more) *more = it != rows_.end();
  return out;
}

QJsonObject RecentRows::ToJson(const Row& row) {
  QJsonObject o{{"time_ms", qint64(row.utcMs)},
                {"kind", row.kind == Kind::Other ? row.kindText : KindWord(row.kind)}};
  for (int i = 0; i < 2; ++i) {
    const SensorCell& cell = row.sensors[i];
    const QString prefix = QStringLiteral("sensor%1_").arg(i + 1);
    if (cell.celsius) o.insert(prefix + u'c', *cell.celsius);
    if (cell.state != SensorState::None)
      o.insert(prefix + QStringLiteral("state"), QString(SensorStateWord(cell.state)));
  }
  const auto number = [&o](const char* key, const std::optional<double>& v) {
    if (v) o.insert(QLatin1String(key), *v);
  };
  const auto text = [&o](const char* key, const QString& v) {
    if (!v.isEmpty()) o.insert(QLatin1String(key), v);
  };
  number("set_point_c", row.setPoint);
  number("low_limit_c", row.lowLimit);
  number("high_limit_c", row.highLimit);
  text("event", row.event);
  text("alarm_kind", row.alarmKind);
  if (row.alarmSensor) o.insert(QLatin1String("alarm_sensor"), *row.alarmSensor);
  text("source", row.source);
  text("note", row.note);
  text("program", row.program);
  if (row.programStep) o.insert(QLatin1String("program_step"), *row.programStep);
  return o;
}

}  // namespace record
