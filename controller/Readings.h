// Temperature replies: what makes one whole, and how a reading is shown.
// The routines that read them are Controller's (controller/Controller.h).
#ifndef QUORVIN_CONTROLLER_READINGS_H
#define QUORVIN_CONTROLLER_READINGS_H

#include <QString>
#include <cstdint>

namespace controller {

// The text a sensor's reading shows while no reading comes.
inline constexpr QLatin1StringView kNoReadingText("+++.+");
// What a reading returns when its reply was not whole: never a temperature
// that is shown. A module that really measures this is taken for silent.
constexpr double kNoReadingValue = -100.0;
// What a reading returns for an open sensor.
constexpr double kOpenSensorValue = 999.0;

// What one read of a temperature reply brought.
struct TemperatureReply {
  enum Kind {
    NoReply,   // the read got no byte at all
    NotWhole,  // bytes came, but no whole reply among them
    Reading,   // a whole reply with a temperature
    Open,      // a whole reply that reports an open sensor
  } kind;
  double value;  // Reading: degrees Celsius; Open: kOpenSensorValue; else kNoReadingValue
};

// Judges the `received` bytes at `bytes` (the count the read returned; the
// bytes beyond it are not looked at, whatever they hold) as a reply of
// sensor 1 or 2. Whole: "X" first, then either "?" at the fourth byte (an
// open sensor) or the temperature field complete in these bytes and a
// number as the module writes one: blanks or "-", digits, ".", one digit.
// The field is the fourth to eighth byte, for sensor 1 the fourth to ninth
// when the fourth is "-"; sensor 2's negative field stops at five
// characters, so it may end at its ".". Pure: no link, no window.
TemperatureReply JudgeTemperatureReply(int sensor, const uint8_t* bytes, uint32_t received);

// What each sensor's label shows after Controller::ReadSensors: a whole
// reply's reading; for a reply that came but was not whole, that sensor's
// own last whole reading, once, and kNoReadingText at the second in a row
// (every reading of the sensor counts: the refresh's, the Set command's,
// the start-up's) or when the sensor has had no whole reading yet;
// kNoReadingText at once for a read that got nothing. After kNoReadingText
// only a whole reply brings a reading back.

// A reading as the window shows it: "%3.1f" and "°C".
QString FormatReading(double celsius);

}  // namespace controller

#endif
