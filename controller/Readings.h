// Temperature readings of one or both sensors, and the probe for a second
// sensor. Each is one exchange (controller/Exchange.h) and waits.
#ifndef QUORVIN_CONTROLLER_READINGS_H
#define QUORVIN_CONTROLLER_READINGS_H

#include <QString>

// The text a sensor's reading shows while no reading comes.
inline const QString kNoReadingText = QStringLiteral("+++.+");

// Reads sensor 1 ("*X01"), shows it, reads sensor 2 as well when DualSensor
// is set, and leaves both driver queues purged. Returns sensor 1's value in
// degrees Celsius, 999.0 for an open sensor. A reply that does not begin
// with "X" gives the field in LastReading; a usable one replaces it. A read
// that received no byte at all (the module silent, the bridge gone) shows
// kNoReadingText instead of the value, and so does every later reading of
// that sensor until a reply that begins with "X" comes; the value returned
// is the same either way. Raises
// platform::EOverflow for a field beyond the range of a double, ending the
// reading there (no sensor-2 reading, no closing purge). Waits 200 ms (400
// ms with two sensors) plus the read time-outs.
double ReadSensor1();

// Reads sensor 2 ("#X01") and shows it, kNoReadingText as sensor 1 does.
// Only ReadSensor1 calls it, between its two purges.
double ReadSensor2();

// Sends "#X01" and, when 5 or more bytes have come 350 ms later, sets
// DualSensor and shows the second sensor; otherwise clears DualSensor. The
// reply is purged unread. Waits 350 ms.
void ProbeSecondSensor();

// A reading as the window shows it: "%3.1f" and "°C".
QString FormatReading(double celsius);

#endif
