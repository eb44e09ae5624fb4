// A program file as the program reads it: any bytes. Properties of a plan
// read: at least one step; every temperature finite and within reach of a
// module; every duration from 1 s to a year, a ramp "in" at least 2 s, a
// rate at least 0.1 °C a year, and so every ramp's length from any reading
// within reach fits a count of ms; its texts for a person can be written.
// A file refused names a line the file has, or none.
#include <QByteArray>
#include <QString>
#include <cmath>
#include <string>

#include "fuzz/Property.h"
#include "programs/ProgramFile.h"

namespace {

bool Reachable(double c) {
  return std::isfinite(c) && c >= -273.15 && c <= 2000.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const programs::Parsed parsed = programs::ParseProgram(QStringLiteral("fuzz"), bytes);
  if (!parsed.plan) {
    const qsizetype lines = bytes.count('\n') + 1;
    Check(parsed.fault.line >= 0 && parsed.fault.line <= lines,
          "a fault on line " + std::to_string(parsed.fault.line) + " of " + std::to_string(lines));
    Check(!parsed.fault.what.isEmpty(), "a fault without a reason");
    return 0;
  }
  const programs::Plan& plan = *parsed.plan;
  Check(!plan.steps.empty(), "a plan without steps");
  for (const programs::Step& step : plan.steps) {
    const std::string where = "line " + std::to_string(step.line);
    Check(Reachable(step.targetC), where + ": a target out of reach");
    Check(!std::signbit(step.targetC) || step.targetC != 0.0, where + ": a target of -0");
    if (step.kind == programs::Step::Hold) {
      Check(step.holdMs >= 1000 && step.holdMs <= programs::kLongestStepMs, where + ": hold time");
      if (step.withinMs)
        Check(*step.withinMs >= 1000 && *step.withinMs <= programs::kLongestStepMs,
              where + ": within");
    } else {
      Check(step.ratePerMs.has_value() != step.rampMs.has_value(), where + ": rate and time");
      if (step.rampMs)
        Check(*step.rampMs >= programs::kShortestRampMs && *step.rampMs <= programs::kLongestStepMs,
              where + ": ramp time");
      if (step.ratePerMs) {
        Check(std::isfinite(*step.ratePerMs) && *step.ratePerMs >= programs::kSlowestRatePerMs,
              where + ": rate");
        // The longest way within reach at this rate still fits in ms.
        Check(2273.15 / *step.ratePerMs < 9.0e18, where + ": a ramp length beyond int64");
      }
    }
    (void)programs::StepText(step);
  }
  for (const programs::Action& action : {plan.end, plan.abort}) {
    if (action.kind == programs::Action::Set)
      Check(Reachable(action.celsius), "an end or abort set point out of reach");
    (void)programs::ActionText(action);
  }
  if (plan.bandC) Check(std::isfinite(*plan.bandC) && *plan.bandC > 0, "band");
  Check(std::isfinite(plan.guardC) && plan.guardC > 0, "guard");
  (void)programs::CheckRampLengths(plan, 20.0);
  (void)programs::CheckRampLengths(plan, -273.15);
  return 0;
}
