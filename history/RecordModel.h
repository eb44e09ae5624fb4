// What the plot draws, made from the record's rows or from its summaries:
// a line for each sensor, the set point and the limits as steps, and the
// events. Where lines break and what a held row draws is record/Lines.h's
// rule. Keys are seconds since the epoch; values are degrees Celsius; NaN
// in a line is a break, which the plot never bridges.
//
// From summaries (record/Summary.h) each bucket of a sensor's line gives
// its first, lowest, highest and last points at their own times and a
// break where it broke, so that the thinning keeps a one-row spike and a
// one-row gap; such a model holds no rows.
#ifndef QUORVIN_HISTORY_RECORDMODEL_H
#define QUORVIN_HISTORY_RECORDMODEL_H

#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "record/Lines.h"
#include "record/RecordFormat.h"
#include "record/Summary.h"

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
  QString note;   // of a note: its text; else empty
};

// An alarm row's alarm for people: its kind in a few words, and the
// sensor: "deviation S1", "high limit S2", "module lost", "press Set".
QString AlarmName(const record::Row& row);
QString AlarmName(const QString& kind, std::optional<int> sensor);

class RecordModel {
 public:
  // Lines are indexed by these.
  enum LineId {
    kSensor1 = record::kSensor1,
    kSensor2 = record::kSensor2,
    kSetPoint = record::kSetPoint,
    kLowLimit = record::kLowLimit,
    kHighLimit = record::kHighLimit,
    kPlanned = record::kPlanned,
    kLines = record::kLineCount
  };

  void Clear();
  // Adds rows in time order. Rows older than the newest held already are
  // merged, and the lines made anew.
  void Append(std::vector<record::Row> rows);
  // Adds a day's summary after the days added before it (in time order),
  // drawing the buckets of `level`; only on a model holding no rows.
  void AppendSummary(const record::DaySummary& day, int level);
  // Whether the lines come from summaries: then there are no rows.
  bool Summarised() const { return summarised_; }

  const std::vector<record::Row>& Rows() const { return rows_; }
  // A sensor's line holds every drawn reading; a step line (set point,
  // limits) holds its changes and breaks only, and Tail() gives the point
  // that carries its last value to the newest row.
  const Line& Get(LineId id) const { return lines_[id]; }
  std::optional<std::pair<double, double>> Tail(LineId id) const;
  bool IsStep(LineId id) const { return id >= kSetPoint; }
  const std::vector<EventMark>& Events() const { return events_; }
  // Whether a second sensor appears anywhere.
  bool Dual() const { return summarised_ ? dual_ : maker_.Dual(); }

  // The keys of the first and the newest row (or summarised row); nothing
  // while empty.
  std::optional<std::pair<double, double>> Span() const;
  // The row nearest to `key`, if one lies within `within` seconds.
  const record::Row* RowNear(double key, double within) const;
  // The rows from `from` to `to` (keys), both included.
  std::pair<size_t, size_t> RowsBetween(double from, double to) const;

 private:
  class Sink;
  void Take(const record::Row& row);
  void Rebuild();

  std::vector<record::Row> rows_;
  Line lines_[kLines];
  std::vector<EventMark> events_;
  // What the next row continues.
  record::LineMaker maker_;
  // Of summaries: the first key, and the state the next day continues.
  bool summarised_ = false;
  double firstKey_ = 0, lastKey_ = 0;
  double last_[kLines] = {};
  bool dual_ = false;
};

// The range that shows the newest `most` seconds of a record whose first
// and newest keys are `span`: all of it when it is shorter, and never
// narrower than a minute, ending at the newest row.
std::pair<double, double> NewestRange(std::pair<double, double> span, double most);

using record::KeyOf;

}  // namespace history

#endif
