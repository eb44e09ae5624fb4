#include "platform/SetPointText.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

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

// The C locale for the conversion, whatever the user's: asked for at each
// use rather than kept (glibc hands it out without allocating).
class CLocale {
 public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", nullptr)) {}
  ~CLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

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

  errno = 0;
  double value = strtod_l(number.c_str(), nullptr, CLocale().Get());
  // ERANGE is also an underflow, which reads as the tiny number or 0.
  if (std::isinf(value)) return Refused(text, separator, " (beyond any number)");
  // -0 and a negative underflow are the set point 0.
  if (value == 0.0) value = 0.0;
  return {value, QString()};
}

}  // namespace platform
