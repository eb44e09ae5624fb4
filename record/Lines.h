// The record's rows as the lines a plot draws, the one rule for both the
// viewer and the record's summaries. Keys are seconds since the epoch (an
// instant, whatever time zone wrote the row); values are degrees Celsius;
// NaN in a line is a break, which a plot never bridges.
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
// do alarm rows, which read nothing: their events are marks. The set point
// and the limits are step lines: a point at each change, and at a break a
// point carrying the last value to the break. The planned set point of a
// set-point program (kPlanned) is a step line too: a point at each of the
// program's set points that went out (a set row with its program), broken
// where the program paused or ended (its program rows). Qt Core only.
#ifndef QUORVIN_RECORD_LINES_H
#define QUORVIN_RECORD_LINES_H

#include <QString>
#include <optional>

#include "record/RecordFormat.h"

namespace record {

// The lines, in this order.
enum LineId { kSensor1, kSensor2, kSetPoint, kLowLimit, kHighLimit, kPlanned, kLineCount };
inline bool IsStepLine(int id) {
  return id >= kSetPoint;
}

// Rows rows longer apart than this (seconds) have a span without a reading
// between them.
inline constexpr double kLongestStep = 60.0;

// Seconds since the epoch of a row's instant.
inline double KeyOf(const Row& row) {
  return double(row.utcMs) / 1000.0;
}

// One mark of the record: a start or stop row, a note row, or a row's event.
struct LineEvent {
  double key = 0;
  QString word;  // set_sent, lost, back, start, stop, alarm_raise, note, ...
  // Of an alarm row's event: its kind and sensor; else empty and none.
  QString alarmKind;
  std::optional<int> alarmSensor;
  bool alarm = false;
  QString note;  // of a note row: its text; else empty
};

// Where each point goes.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Point(LineId id, double key, double value) = 0;
  virtual void Event(const LineEvent& event) = 0;
};

// Turns rows, taken in time order, into points. Its state is what the next
// row continues: each line's last drawn value and the last row's key.
class LineMaker {
 public:
  LineMaker() { Reset(); }
  // As before the first row.
  void Reset();
  void Take(const Row& row, LineSink& sink);
  // A line's last drawn value; NaN after a break or before any.
  double Last(LineId id) const { return last_[id]; }
  // The key of the last row taken; -infinity before any.
  double LastKey() const { return lastKey_; }
  // Whether a second sensor appeared in any row taken.
  bool Dual() const { return dual_; }

 private:
  double last_[kLineCount];
  double lastKey_;
  bool dual_;
};

}  // namespace record

#endif
