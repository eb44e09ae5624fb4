#include "platform/SetPointText.h"

#include <stdlib.h>

#include <cmath>
#include <string>

#include "platform/CLocale.h"

namespace platform {

namespace {

// Long enough for any set point a person writes; a longer text is shown cut.
constexpr qsizetype kShownMax = 24;

bool IsAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The text as a refusal quotes it: one line, its control characters as
// escapes, cut when long.
QString Shown(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size() && i < kShownMax; ++i) {
    const char16_t c = text.at(i).unicode();
    switch (c) {
      case u'\t':
        shown += QStringLiteral("\\t");
        break;
      case u'\n':
        shown += QStringLiteral("\\n");
        break;
      case u'\r':
        shown += QStringLiteral("\\r");
        break;
      case u'\v':
        shown += QStringLiteral("\\v");
        break;
      case u'\f':
        shown += QStringLiteral("\\f");
        break;
      default:
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
          shown += QStringLiteral("\\u%1").arg(static_cast<int>(c), 4, 16, QChar(u'0'));
        else
          shown += QChar(c);
    }
  }
  if (text.size() > kShownMax) shown += QChar(0x2026);
  return shown;
}

SetPointReading Refused(const QString& text, QChar separator, const char* reason) {
  const QString example = QStringLiteral("35") + separator + u'0';
  return {std::nullopt,
          QStringLiteral("\u201C%1\u201D is not a set point%2: type one number, such as %3")
              .arg(Shown(text), QLatin1String(reason), example)};
}

}  // namespace

SetPointReading ReadSetPoint(const QString& text, QChar separator) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin).isSpace()) ++begin;
  while (end > begin && text.at(end - 1).isSpace()) --end;
  auto at = [&](qsizetype i) -> char16_t { return i < end ? text.at(i).unicode() : u'\0'; };

  // The number is copied as the C library reads it ("." as the mark), and
  // only once the whole text has been found to be that number: the
  // conversion never sees a character the check did not take.
  std::string number;
  qsizetype i = begin;
  if (at(i) == u'+' || at(i) == u'-') number += static_cast<char>(at(i++));
  int digits = 0;
  while (i < end && IsAsciiDigit(at(i))) number += static_cast<char>(at(i++)), ++digits;
  if (i < end && (at(i) == u'.' || at(i) == separator.unicode())) {
    number += '.';
    ++i;
    while (i < end && IsAsciiDigit(at(i))) number += static_cast<char>(at(i++)), ++digits;
  }
  if (digits == 0) return Refused(text, separator, "");
  if (i < end && (at(i) == u'e' || at(i) == u'E')) {
    number += 'e';
    ++i;
    if (at(i) == u'+' || at(i) == u'-') number += static_cast<char>(at(i++));
    int exponentDigits = 0;
    while (i < end && IsAsciiDigit(at(i))) number += static_cast<char>(at(i++)), ++exponentDigits;
    if (exponentDigits == 0) return Refused(text, separator, "");
  }
  if (i != end) return Refused(text, separator, "");

  double value = strtod_l(number.c_str(), nullptr, CLocale().Get());
  // Only an overflow is refused: an underflow reads as the tiny number or 0.
  if (std::isinf(value)) return Refused(text, separator, " (beyond any number)");
  // -0 and a negative underflow are the set point 0.
  if (value == 0.0) value = 0.0;
  return {value, QString()};
}

}  // namespace platform
