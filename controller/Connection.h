// Finding and opening the controller module at start.
#ifndef QUORVIN_CONTROLLER_CONNECTION_H
#define QUORVIN_CONTROLLER_CONNECTION_H

#include <QString>

inline const QString kModuleSerialNumber = QStringLiteral("S9040401");

// Lists the devices, tells the heat-and-cool model from the first device's
// description, puts that description into the caption, opens the module by
// its serial number and sets up the port (9600 baud, 8 data bits, 1 stop
// bit, no parity, no flow control, both queues purged, 200 ms time-outs).
// When the open fails: DemoMode, a plain box telling the operator (this call
// waits in it until it is closed, handling messages meanwhile), and the demo
// caption. Runs once, before anything else talks to the controller; the
// statuses of every call but the open are ignored.
void ConnectController();

#endif
