/*
 * Gives storage to the run state the header declares, each variable at its starting value.
 */
#include "controller/RunState.h"

bool DemoMode = false;
bool HeatCoolModel = false;
bool DualSensor = false;
bool LowLimitValid = false;
double LowLimit = 0.0;
double HighLimit = 0.0;
QString HeldReading[2];
