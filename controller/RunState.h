// The run state: program-wide variables that live for the whole process.
// Every flag starts false, both limits 0.0 and the texts empty.
#ifndef QUORVIN_CONTROLLER_RUNSTATE_H
#define QUORVIN_CONTROLLER_RUNSTATE_H

#include <QString>

extern bool DemoMode;       // the controller could not be opened; nothing is sent
extern bool HeatCoolModel;  // the first device's description names heat and cool
extern bool DualSensor;     // a second sensor answered the probe
extern bool LowLimitValid;  // the lower limit read at start-up applies
extern double LowLimit;     // degrees Celsius
extern double HighLimit;    // degrees Celsius
// Each sensor's last whole reading as its label showed it, which may stand
// in once for a reply that is not whole; empty when there is none to hold.
extern QString HeldReading[2];

#endif
