#include "record/Lines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace record {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

void LineMaker::Reset() {
  std::fill(std::begin(last_), std::end(last_), kNaN);
  lastKey_ = -std::numeric_limits<double>::infinity();
  dual_ = false;
}

void LineMaker::Take(const Row& row, LineSink& sink) {
  const double key = KeyOf(row);
  const double previous = lastKey_;
  lastKey_ = key;
  // A step line keeps its value up to the break: to this row, or at a new
  // run to the last row of the one before.
  const auto breakLine = [&](LineId id, double at) {
    if (!std::isnan(last_[id])) {
      if (IsStepLine(id)) sink.Point(id, at, last_[id]);
      sink.Point(id, at, kNaN);
    }
    last_[id] = kNaN;
  };
  if (row.kind == Kind::Start || key - previous > kLongestStep)
    for (int id = 0; id < kLineCount; ++id) breakLine(LineId(id), previous);

  for (int s = 0; s < 2; ++s) {
    const SensorCell& cell = row.sensors[size_t(s)];
    const LineId id = s == 0 ? kSensor1 : kSensor2;
    if (s == 1 && cell.state != SensorState::None) dual_ = true;
    switch (cell.state) {
      case SensorState::Reading:
        sink.Point(id, key, *cell.celsius);
        last_[id] = *cell.celsius;
        break;
      case SensorState::Held:
        // What the window showed: the last whole reading, if this run had one.
        if (!std::isnan(last_[id])) sink.Point(id, key, last_[id]);
        break;
      case SensorState::NoReply:
      case SensorState::Open:
        breakLine(id, key);
        break;
      case SensorState::None:
        break;
    }
  }

  const std::optional<double> steps[] = {row.setPoint, row.lowLimit, row.highLimit};
  for (int i = 0; i < 3; ++i) {
    const LineId id = LineId(kSetPoint + i);
    if (!steps[i]) {
      breakLine(id, key);
    } else if (*steps[i] != last_[id]) {
      sink.Point(id, key, *steps[i]);
      last_[id] = *steps[i];
    }
  }

  // The program's plan: its set points as they went out, up to its pause
  // or end.
  if (row.kind == Kind::Set && row.event == kEventSetSent && !row.program.isEmpty() &&
      row.setPoint && *row.setPoint != last_[kPlanned]) {
    sink.Point(kPlanned, key, *row.setPoint);
    last_[kPlanned] = *row.setPoint;
  }
  if (row.kind == Kind::Program &&
      (row.event == kEventProgramPause || row.event == kEventProgramEnd ||
       row.event == kEventProgramNotResumed))
    breakLine(kPlanned, key);

  if (row.kind == Kind::Start || row.kind == Kind::Stop)
    sink.Event({key, KindWord(row.kind), QString(), std::nullopt, false, QString()});
  if (row.kind == Kind::Note)
    sink.Event({key, KindWord(row.kind), QString(), std::nullopt, false, row.note});
  // A program's set points are its plan's line: a mark for each (a ramp
  // sends one every few seconds) would fence the plot in.
  const bool programSet =
      row.kind == Kind::Set && !row.program.isEmpty() && row.event == kEventSetSent;
  if (!row.event.isEmpty() && !programSet)
    sink.Event(
        {key, row.event, row.alarmKind, row.alarmSensor, row.kind == Kind::Alarm, QString()});
}

}  // namespace record
