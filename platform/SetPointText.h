// A set point as a person or a file writes it, read one way for every
// asker: the window's box, the control socket, MQTT and program files. One
// function checks the text and converts it, so that nothing is sent that the
// check read otherwise, and what one asker is refused every asker is
// refused for the same reason. Qt Core only; may be called from any thread;
// never throws.
#ifndef QUORVIN_PLATFORM_SETPOINTTEXT_H
#define QUORVIN_PLATFORM_SETPOINTTEXT_H

#include <QChar>
#include <QString>
#include <optional>

namespace platform {

// What a set point's text says: the number it writes, or why it is none.
struct SetPointReading {
  std::optional<double> celsius;  // degrees Celsius; finite, never -0
  QString why;                    // empty when `celsius` is there
};

// Reads `text` as one set point in degrees Celsius:
//   blanks (any Unicode white space) before and after it, nothing else;
//   an optional sign, "+" or "-";
//   ASCII digits with at most one decimal mark ("." always, and
//   `separator` too when it is another character, as the user's locale
//   writes numbers), at least one digit before or after it;
//   an optional exponent, "e" or "E", an optional sign and ASCII digits.
// The value is the number written, rounded once to the nearest double; a
// magnitude below the smallest double reads as 0 and "-0" as 0. Refused,
// with one sentence for a person naming the text (cut when long, control
// characters shown as escapes): any other text (empty, letters, "nan",
// "inf", hexadecimal, thousands separators, a character of code 0, digits
// of other scripts) and a number beyond the largest double ("1e400").
// The limits are no part of the text: the module's clamp comes after.
SetPointReading ReadSetPoint(const QString& text, QChar separator = QChar(u'.'));

}  // namespace platform

#endif
