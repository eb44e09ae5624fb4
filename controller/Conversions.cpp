#include "controller/Conversions.h"

#include <stdlib.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "platform/CLocale.h"
#include "platform/Errors.h"

namespace controller {

namespace {

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

}  // namespace

int32_t HexToInt(const QString& text) {
  const QString marked = u'$' + text;
  uint64_t value = 0;
  int digits = 0;
  bool valid = true;
  for (int i = 1; i < marked.size() && marked.at(i) != QChar(0); ++i) {
    const int digit = HexDigit(marked.at(i));
    if (digit >= 0) value = value * 16 + static_cast<uint64_t>(digit);
    // Leading zeros are welcome; a value beyond 32 bits is not.
    if (digit < 0 || value > 0xFFFFFFFFu) {
      valid = false;
      break;
    }
    ++digits;
  }
  if (!valid || digits == 0) {
    // A character of code 0 would cut the message short where it is shown.
    const QString shown = marked.left(marked.indexOf(QChar(0)));
    throw platform::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(shown));
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

double DecToFloat(const QString& text) {
  const int n = text.size();
  // A character of code 0 ends the text as its end does.
  auto at = [&](int i) -> char16_t { return i < n ? text.at(i).unicode() : u'\0'; };

  int i = 0;
  while (at(i) == u' ') ++i;
  const int start = i;
  if (at(i) == u'-' || at(i) == u'+') ++i;
  int mantissaDigits = 0;
  while (IsDigit(at(i))) ++i, ++mantissaDigits;
  if (at(i) == u'.') {
    ++i;
    while (IsDigit(at(i))) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return 0.0;
  int end = i;
  // An exponent counts only when it is whole: a letter, a sign, a digit.
  if (at(i) == u'e' || at(i) == u'E') {
    int j = i + 1;
    if (at(j) == u'-' || at(j) == u'+') ++j;
    const int firstDigit = j;
    while (IsDigit(at(j))) ++j;
    if (j > firstDigit) end = j;
  }

  const std::string number = text.mid(start, end - start).toStdString();
  const long double value = strtold_l(number.c_str(), nullptr, platform::CLocale().Get());
  if (std::isinf(value) || std::fabs(value) > static_cast<long double>(DBL_MAX))
    throw platform::EOverflow();
  return static_cast<double>(value);
}

}  // namespace controller
