// A set-point program as its file reads: the steps (ramps and holds) with
// the line each came from, the hold band, the guard, what happens at the
// end and on an abort, and how the program goes on after the module was
// lost or Quorvin restarted. Plain values, no I/O.
//
// Temperatures are degrees Celsius, durations milliseconds, rates degrees
// Celsius a millisecond.
#ifndef QUORVIN_PROGRAMS_PLAN_H
#define QUORVIN_PROGRAMS_PLAN_H

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace programs {

struct Step {
  enum Kind { Ramp, Hold };
  Kind kind = Hold;
  double targetC = 0.0;
  // Ramp: either a rate (°C per ms, > 0) or the time it takes (ms, > 0).
  std::optional<double> ratePerMs;
  std::optional<int64_t> rampMs;
  // Hold: the time counted inside the band, and the time the band must be
  // reached in (none: no limit).
  int64_t holdMs = 0;
  std::optional<int64_t> withinMs;
  int line = 0;  // the file's line, from 1

  bool operator==(const Step&) const = default;
};

// What the end of a program, or its abort, does.
struct Action {
  enum Kind {
    Hold,  // the set point stays as it was last sent
    Stop,  // the stop frames (the program's close)
    Set,   // one more set point
  };
  Kind kind = Hold;
  double celsius = 0.0;  // Set only
  int line = 0;          // 0: the default, not written in the file

  bool operator==(const Action&) const = default;
};

enum class ResumeMode { Operator, Auto };

// The guard's default, in °C off the plan.
inline constexpr double kDefaultGuardC = 5.0;
// The hold band's default when neither the file nor the alarms give one.
inline constexpr double kDefaultBandC = 1.0;

struct Plan {
  QString name;                 // the file's name without ".program"
  QString checksum;             // SHA-256 of the file's bytes, hex
  std::optional<double> bandC;  // none: the alarms' band, else kDefaultBandC
  double guardC = kDefaultGuardC;
  std::vector<Step> steps;  // at least one
  Action end;
  Action abort;
  ResumeMode resume = ResumeMode::Operator;

  bool operator==(const Plan&) const = default;
};

// One line for a person about a step: "ramp to 37.0 °C at 1.0 °C/min",
// "hold 37.0 °C for 2h within 1h". Numbers with "." as in the file.
QString StepText(const Step& step);
// An action as the file writes it: "hold", "stop", "set 20.0".
QString ActionText(const Action& action);
// A duration as the file writes it: "1h30min", "90s", "2d".
QString DurationText(int64_t ms);
// A temperature for a person, with "." as in the file: "37.5 °C".
QString CelsiusText(double celsius);

}  // namespace programs

#endif
