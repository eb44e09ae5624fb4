// A set point's text through the one rule every asker's text goes through.
// The input's first byte chooses the decimal separator besides "." (odd: a
// comma, as a German locale writes numbers); the rest is the text, UTF-8.
// Properties:
//   - taken exactly when the text, blanks around it left out, is one
//     number of the rule's form (a reference pattern written apart) whose
//     value is within the range of a double;
//   - what is taken is the C library's value of that number ("." as the
//     mark): finite, never -0;
//   - what is refused has one sentence, on one line, not longer than a
//     person reads, naming no character the text did not have.
#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz/Property.h"
#include "platform/SetPointText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QChar separator = (data[0] & 1) != 0 ? QChar(u',') : QChar(u'.');
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  const std::string shown = text.toStdString();

  const platform::SetPointReading reading = platform::ReadSetPoint(text, separator);

  static const QRegularExpression kPoint(
      QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  static const QRegularExpression kComma(
      QStringLiteral("^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][+-]?[0-9]+)?$"));
  const QString trimmed = text.trimmed();
  const bool formed = (separator == u',' ? kComma : kPoint).match(trimmed).hasMatch();
  std::string number = trimmed.toStdString();
  for (char& c : number)
    if (c == ',') c = '.';
  const double reference = formed ? std::strtod(number.c_str(), nullptr) : 0.0;
  const bool inRange = formed && std::isfinite(reference);

  Check(
      reading.celsius.has_value() == inRange,
      "\"" + shown + "\" " + (reading.celsius ? "taken" : "refused: " + reading.why.toStdString()));
  if (reading.celsius) {
    Check(reading.why.isEmpty(), "\"" + shown + "\": taken with a reason");
    Check(std::isfinite(*reading.celsius), "\"" + shown + "\": not finite");
    Check(!std::signbit(*reading.celsius) || *reading.celsius != 0.0, "\"" + shown + "\": -0");
    Check(*reading.celsius == (reference == 0.0 ? 0.0 : reference),
          "\"" + shown + "\": not the number written");
    return 0;
  }
  Check(!reading.why.isEmpty(), "\"" + shown + "\": refused without a reason");
  Check(reading.why.size() < 200, "\"" + shown + "\": a reason too long to read");
  for (const QChar c : reading.why)
    Check(c.unicode() >= 0x20 && c != QChar(0x7f) && c != QChar(0x2028) && c != QChar(0x2029),
          "\"" + shown + "\": a control character in the reason");
  return 0;
}
