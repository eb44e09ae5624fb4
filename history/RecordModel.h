// What the plot draws, made from the record's rows: a line for each sensor,
// the set point and the limits as steps, and the events. Keys are seconds
// since the epoch (an instant, whatever time zone wrote the row); values are
// degrees Celsius; NaN in a line is a break, which the plot never bridges.
//
// Where a line breaks:
//   - at a row whose sensor state is no_reply or open (the module sent no
//     whole reading);
//   - at a start row: a new run of the program, the time since the last run
//     had no reading;
//   - where rows are more than a minute apart (the PC asleep, the record
//     off): that span had no reading either.
// A held row is drawn as the reading the window kept showing: the line
// stays at the last whole reading. Rows without a reading of a sensor
// (start, stop, one sensor) neither draw nor break that sensor's line, nor
// do alarm rows, which read nothing: their events are marks.
#ifndef QUORVIN_HISTORY_RECORDMODEL_H
#define QUORVIN_HISTORY_RECORDMODEL_H

#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "record/RecordFormat.h"

namespace history {

struct Line {
  std::vector<double> keys;
  std::vector<double> values;  // NaN: a break
  bool Empty() const { return keys.empty(); }
};

struct EventMark {
  double key = 0;
  QString word;   // set_sent, lost, back, start, stop, alarm_raise, ...
  QString alarm;  // of an alarm's event: AlarmName() of its row; else empty
};

// An alarm row's alarm for people: its kind in a few words, and the
// sensor: "deviation S1", "high limit S2", "module lost", "press Set".
QString AlarmName(const record::Row& row);

class RecordModel {
 public:
  // Lines are indexed by these.
  enum LineId { kSensor1, kSensor2, kSetPoint, kLowLimit, kHighLimit, kLines };

  void Clear();
  // Adds rows in time order. Rows older than the newest held already are
  // merged, and the lines made anew.
  void Append(std::vector<record::Row> rows);

  const std::vector<record::Row>& Rows() const { return rows_; }
  // A sensor's line holds every drawn reading; a step line (set point,
  // limits) holds its changes and breaks only, and Tail() gives the point
  // that carries its last value to the newest row.
  const Line& Get(LineId id) const { return lines_[id]; }
  std::optional<std::pair<double, double>> Tail(LineId id) const;
  bool IsStep(LineId id) const { return id >= kSetPoint; }
  const std::vector<EventMark>& Events() const { return events_; }
  // Whether a second sensor appears anywhere.
  bool Dual() const { return dual_; }

  // The keys of the first and the newest row; nothing while empty.
  std::optional<std::pair<double, double>> Span() const;
  // The row nearest to `key`, if one lies within `within` seconds.
  const record::Row* RowNear(double key, double within) const;
  // The rows from `from` to `to` (keys), both included.
  std::pair<size_t, size_t> RowsBetween(double from, double to) const;

 private:
  void Take(const record::Row& row);
  void Rebuild();

  std::vector<record::Row> rows_;
  Line lines_[kLines];
  std::vector<EventMark> events_;
  bool dual_ = false;
  // What the next row continues: each line's last drawn value (NaN after a
  // break) and the key of the last row.
  double last_[kLines] = {};
  double lastKey_ = 0;
};

// The range that shows the newest `most` seconds of a record whose first
// and newest keys are `span`: all of it when it is shorter, and never
// narrower than a minute, ending at the newest row.
std::pair<double, double> NewestRange(std::pair<double, double> span, double most);

// Seconds since the epoch of a row's instant.
inline double KeyOf(const record::Row& row) {
  return double(row.utcMs) / 1000.0;
}

}  // namespace history

#endif
