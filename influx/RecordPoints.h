// The record's rows as InfluxDB points: the one mapping that both the
// program's live feed and quorvin-history's export use, so that a row
// written live and the same row loaded later from the record are the same
// points and a second load overwrites rather than doubles them.
//
// Each row gives (docs/influxdb.md has the table):
// - a point per sensor the row read, tagged sensor=1 or 2, with the field
//   "state" (reading, held, no_reply, open) and, only when the state is
//   reading, the field "celsius": a reading that is not whole is never a
//   number;
// - one point for the row itself, without a sensor tag, with the field
//   "kind" and the row's other cells that are not empty: set_point_c,
//   low_limit_c, high_limit_c, event, alarm_kind, alarm_sensor, source,
//   note, program, program_step.
// Temperatures are always in degrees Celsius, as in the record, whatever
// a window shows.
//
// A point's time is the row's millisecond plus, in nanoseconds, how many
// rows before it in the stream had the same millisecond: two rows of one
// millisecond (a Set and the alarm it clears) stay two points, and a
// query at millisecond precision sees the row's own time.
#ifndef QUORVIN_INFLUX_RECORDPOINTS_H
#define QUORVIN_INFLUX_RECORDPOINTS_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <utility>

#include "influx/LineProtocol.h"
#include "record/RecordFormat.h"

namespace influx {

// What every point carries: its measurement and tags (host, module,
// simulated, the lab's own).
struct PointStyle {
  QString measurement = QStringLiteral("quorvin");
  QList<std::pair<QString, QString>> tags;
};

// Turns rows into lines, in the order they come. Keeps the last few
// milliseconds seen, for the points' times; one instance per stream of
// rows (the program's, or one export's).
class RecordPoints {
 public:
  explicit RecordPoints(PointStyle style) : style_(std::move(style)) {}

  // The row's lines, each with its line end.
  QByteArray Lines(const record::Row& row);

  const PointStyle& Style() const { return style_; }

 private:
  int64_t TimeNs(int64_t utcMs);

  PointStyle style_;
  // Milliseconds seen lately and how many rows had each: rows stamped with
  // an event's own time may come a little out of order.
  QList<std::pair<int64_t, int>> recent_;
};

}  // namespace influx

#endif
