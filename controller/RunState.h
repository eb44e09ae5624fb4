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
// The temperature field of the last usable reply, from either sensor.
extern QString LastReading;
// Sensor 1 (2) got no byte at all at a reading and shows "+++.+" until a
// reply that begins with "X" comes: a lost module never looks alive.
extern bool Sensor1Silent;
extern bool Sensor2Silent;

#endif
