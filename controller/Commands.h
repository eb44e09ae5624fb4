// The set point's values on the wire, and the clamp that makes them. The
// commands that send them are Controller's (controller/Controller.h).
#ifndef QUORVIN_CONTROLLER_COMMANDS_H
#define QUORVIN_CONTROLLER_COMMANDS_H

#include <QString>
#include <cstdint>

namespace controller {

// One register's value in a set-point frame: a whole number of tenths of a
// degree, sent as a sign mark and four hexadecimal digits of the magnitude.
struct SetPointValue {
  bool negative;       // sent as "A0", else "20"
  uint16_t magnitude;  // tenths; a magnitude above FFFF is sent as FFFF
};

// The value of register 1 or 2 for a set point x (already clamped), per
// model: the register-01 value is x, or 5 degrees below it up to 5 degrees
// (heat-and-cool) or 27 degrees (otherwise); the register-02 value is x up
// to 5 degrees, 2 below it up to 25 and 10.0 degrees above that
// (heat-and-cool), or x up to 27 and 5 above it beyond (otherwise).
// Tenths are truncated toward zero, but a set point written with one
// decimal gives exactly the tenths written, whatever its double's error.
// The sign mark is set when x or the value is below zero.
SetPointValue SetPointRegisterValue(double x, int registerNumber, bool heatCool);

// The ten characters of a set-point frame before its carriage return, for
// channel 1: "*P0120" or "*P01A0" (register 1; "*P02..." for 2) and the
// four upper-case digits.
QString SetPointFrameText(int registerNumber, SetPointValue value);

// The set point the module receives for `setPoint` (degrees Celsius): the
// frames carry whole tenths, truncated toward zero (a value written with one
// decimal keeps its own tenths, whatever its double's error).
double SentSetPoint(double setPoint);

// A set point within the limits (degrees Celsius): raised to `low`, then
// lowered to `high`. A module may report its lower limit above its upper
// one; the upper wins then, as it is what SendSetPoint sends.
double ClampSetPoint(double setPoint, double low, double high);

}  // namespace controller

#endif
