/*
 * Holds the helpers the fuzz targets share. It reports a failed property by aborting so libFuzzer
 * keeps the input, escapes text for messages, splits the input into escaped lines, and maps option
 * characters to table indices. It also holds decimal and hex reference conversions kept apart from
 * the program's own, and the setup and teardown of one hosted run. ProgramRun points the recording
 * driver at its own virtual clock when built and back at real time when destroyed, so runs must
 * not overlap.
 */
#include "fuzz/FuzzSupport.h"

#include <locale.h>
#include <stdlib.h>

#include <QLocale>
#include <QTemporaryDir>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/System.h"
#include "tests/support/Harness.h"

void FuzzFail(const std::string& what) {
  std::fprintf(stderr, "\n==== property violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Shown(const QString& text) {
  std::string out;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F && u != u'\\') {
      out += static_cast<char>(u);
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(u));
      out += escaped;
    }
  }
  return out;
}

std::string Shown(const std::string& bytes) {
  return Shown(Latin1(bytes));
}

std::vector<std::string> InputLines(const uint8_t* data, size_t size, size_t count) {
  // Starts with one empty line so that empty input still gives a first line; the resize at the end
  // pads with empty lines or drops extras.
  std::vector<std::string> lines(1);
  auto hex = [](uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Stops once count line feeds have opened line count+1, since every line past count is dropped
  // anyway.
  for (size_t i = 0; i < size && lines.size() <= count; ++i) {
    const uint8_t c = data[i];
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    std::string& line = lines.back();
    // A backslash as the very last byte has nothing to escape and is kept as is.
    if (c != '\\' || i + 1 >= size) {
      line += static_cast<char>(c);
      continue;
    }
    const uint8_t e = data[i + 1];
    if (e == 'n' || e == 'r' || e == '0' || e == '\\') {
      line += e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : '\\';
      ++i;
    } else if (e == 'x' && i + 3 < size && hex(data[i + 2]) >= 0 && hex(data[i + 3]) >= 0) {
      line += static_cast<char>(hex(data[i + 2]) * 16 + hex(data[i + 3]));
      i += 3;
    } else {
      line += '\\';
    }
  }
  lines.resize(count);
  return lines;
}

size_t Pick(const std::string& options, size_t index, size_t size) {
  if (index >= options.size()) return 0;
  // The subtraction wraps through uint8_t, so a character below '0' still gives an index within
  // the table: '7' with size 10 gives 7, while '/' gives 255 % 10 = 5.
  return static_cast<uint8_t>(options[index] - '0') % size;
}

QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// ---------------------------------------------------------------- references

ReferenceNumber ReferenceDecToFloat(const QString& text) {
  // An automaton over the characters; the prefix stands well-formed
  // whenever the automaton is in a state where the number may end.
  enum State { kBlanks, kSign, kWhole, kPoint, kFraction, kMark, kExpSign, kExponent, kStop };
  State state = kBlanks;
  std::string scanned;
  ReferenceNumber result;
  bool mantissaDigit = false;
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c == 0) break;
    const bool digit = c >= u'0' && c <= u'9';
    const bool sign = c == u'+' || c == u'-';
    const bool mark = c == u'e' || c == u'E';
    State next = kStop;
    switch (state) {
      case kBlanks:
        next = c == u' ' ? kBlanks : sign ? kSign : digit ? kWhole : c == u'.' ? kPoint : kStop;
        break;
      case kSign:
        next = digit ? kWhole : c == u'.' ? kPoint : kStop;
        break;
      case kWhole:
        next = digit ? kWhole : c == u'.' ? kPoint : mark ? kMark : kStop;
        break;
      case kPoint:
      case kFraction:
        next = digit ? kFraction : mark ? kMark : kStop;
        break;
      case kMark:
        next = sign ? kExpSign : digit ? kExponent : kStop;
        break;
      case kExpSign:
      case kExponent:
        next = digit ? kExponent : kStop;
        break;
      case kStop:
        break;
    }
    if (next == kStop) break;
    state = next;
    // Only leading blanks reach kBlanks, so blanks never enter scanned.
    if (state == kBlanks) continue;
    scanned += static_cast<char>(c);
    if (state == kWhole || state == kFraction) mantissaDigit = true;
    // The prefix advances only in states where a number may end: "1.5e+x" keeps "1.5", and "12e"
    // keeps "12".
    if (state != kMark && state != kExpSign) result.prefix = scanned;
  }
  // With no mantissa digit the prefix may be just "-" or ".", and the value stays 0.
  if (!mantissaDigit) return result;

  // Built once with the C locale, so "." is the mark whatever the process locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const long double value = strtold_l(result.prefix.c_str(), nullptr, cLocale);
  // Checked in long double before narrowing, so a magnitude beyond DBL_MAX is reported rather than
  // cast.
  if (std::isinf(value) || std::fabs(value) > static_cast<long double>(DBL_MAX)) {
    result.overflow = true;
    return result;
  }
  result.value = static_cast<double>(value);
  return result;
}

std::optional<int32_t> ReferenceHexToInt(const QString& text) {
  uint64_t value = 0;
  bool digit = false;
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c == 0) break;
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so the uint64_t never holds more than one digit beyond 32 bits;
    // leading zeros cost nothing.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    digit = true;
  }
  if (!digit) return std::nullopt;
  // Values with the top bit set come out negative: "FFFFFFFF" gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool ShowsFixed1(const QString& text, double value, QChar separator) {
  const qsizetype mark = text.indexOf(separator);
  // The mark must be second from last and the text at least 3 long, so "5.0" passes while ".5" and
  // "12.34" fail.
  if (text.size() < 3 || mark != text.size() - 2) return false;
  std::string number;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (i == mark) {
      number += '.';
    } else if ((c >= u'0' && c <= u'9') || (i == 0 && c == u'-' && mark > 1)) {
      number += static_cast<char>(c);
    } else {
      return false;
    }
  }
  // A minus on a positive value is refused; "-0.0" still matches a zero or a small negative value.
  if (number[0] == '-' && value > 0) return false;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const long double shown = strtold_l(number.c_str(), nullptr, cLocale);
  // Half a tenth, and a hair more for the error of the text's own value.
  const long double half = 0.05L + std::fabs(shown) * 1e-17L;
  return std::fabs(shown - static_cast<long double>(value)) <= half;
}

// ---------------------------------------------------------------- the program

void InitializeProgramHost() {
  EnsureQtApplication();
  // Qt then formats and parses numbers with "." as the mark, as the references expect.
  QLocale::setDefault(QLocale::c());
}

ProgramRun::ProgramRun(const sim::Behaviour& behaviour) {
  // The driver is reset before the window exists, so every call the window makes is recorded
  // against this run's clock.
  TestDriver::Get().Reset(behaviour, *host_.clock);
  FuzzCheck(host_.dataFolder.isValid(), "no temporary data folder");
  host_.NewWindow();
}

ProgramRun::~ProgramRun() {
  // The window goes first, while the driver still holds this run's module and clock.
  host_.form.reset();
  // The module keeps a pointer to this run's clock: a fresh one on the
  // lasting clock of the process leaves nothing behind that points here.
  TestDriver::Get().Reset(sim::Behaviour{}, sim::RealTime());
}

QStringList ProgramRun::ErrorBoxes() const {
  QStringList errors;
  for (const Box& box : host_.boxes)
    if (box.kind == platform::BoxKind::Error) errors.push_back(box.text);
  return errors;
}

// Fontconfig keeps what it allocates for a fallback font out of reach of
// any pointer; the labels' odd characters make Qt ask for such fonts.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
