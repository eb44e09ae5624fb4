// The two text-to-number conversions that the protocol and the set-point box
// share. Pure functions of their text: no link, no window, no wait.
#ifndef QUORVIN_CONTROLLER_CONVERSIONS_H
#define QUORVIN_CONTROLLER_CONVERSIONS_H

#include <QString>
#include <cstdint>

namespace controller {

// A text of hexadecimal digits (a character of code 0 ends it early) to a
// signed 32-bit integer; values up to FFFFFFFF are taken, the top ones as
// negative. Anything else, or a larger value, raises platform::EConvertError
// with the message "'$<text>' is not a valid integer value".
int32_t HexToInt(const QString& text);

// A decimal text to a double: leading blanks skipped, an optional sign,
// digits with "." as the only decimal mark, an optional exponent; a
// character of code 0 ends the text. A malformed text gives the value of its
// longest well-formed prefix (0 if that has no digit). The number is formed
// in extended precision; a magnitude beyond the largest double raises
// platform::EOverflow ("Floating point overflow"), the only failure.
double DecToFloat(const QString& text);

}  // namespace controller

#endif
