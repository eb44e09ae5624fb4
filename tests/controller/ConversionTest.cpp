// The text-to-number conversions of the protocol and the set-point box.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "platform/Errors.h"
#include "tests/support/Harness.h"

namespace {

// An explicit length keeps embedded code-zero characters, where strlen would stop at the first
// one.
QString T(const char* text, int length = -1) {
  return QString::fromLatin1(text, length < 0 ? static_cast<int>(std::strlen(text)) : length);
}

// Reads hexadecimal digits in either case up to the end of the text or the first code zero. Eight
// digits fill all 32 bits, so "FFFFFFFF" comes back as -1.
TEST(HexToIntTest, ReadsHexadecimalDigitsUpToTheEndOrACodeZero) {
  struct Case {
    QString text;
    int32_t value;
  } cases[] = {
      {T("07CF"), 1999},
      {T("ffff"), 65535},
      {T("0A\0\0", 4), 10},
      {T("0000"), 0},
      {T("044C"), 1100},
      {T("aBc1"), 0xABC1},
      {T("000000001"), 1},  // leading zeros do not count
                            // against the size
      {T("FFFFFFFF"), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(controller::HexToInt(c.text), c.value) << c.text.toStdString();
}

// Throws EConvertError for any non-digit character (a blank, a sign or a point), for an empty text
// or one that begins with code zero, and for a value wider than 32 bits. The message quotes the
// text behind a "$", cut at the first code zero.
TEST(HexToIntTest, AnythingElseIsAConversionErrorNamingTheMarkedText) {
  struct Case {
    QString text;
    const char* message;
  } cases[] = {
      {T(" 7CF"), "'$ 7CF' is not a valid integer value"},
      {T(""), "'$' is not a valid integer value"},
      {T("-001"), "'$-001' is not a valid integer value"},
      {T("12.4"), "'$12.4' is not a valid integer value"},
      {T("\0\0\0\0", 4), "'$' is not a valid integer value"},
      {T("7CF "), "'$7CF ' is not a valid integer value"},
      {T("100000000"), "'$100000000' is not a valid integer value"},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    try {
      controller::HexToInt(c.text);
      // A case that returns instead of throwing is reported as a failure.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
    }
  }
}

// Skips leading blanks, then takes a sign, digits, a point and an exponent. It stops at the first
// character that cannot extend a well-formed number and returns that prefix's value, or 0 when
// there is none. For example, "2.5e+" stops before the "e" and gives 2.5, and a code zero also
// ends the text.
TEST(DecToFloatTest, WellFormedTextsAndTheirLongestWellFormedPrefixes) {
  struct Case {
    QString text;
    double value;
  } cases[] = {
      {T("-100.0"), -100.0},
      {T(" 25.3"), 25.3},
      {T("1e2"), 100.0},
      {T("+7"), 7.0},
      {T(".5"), 0.5},
      {T("5."), 5.0},
      {T("-.25"), -0.25},
      {T("2.5E-1"), 0.25},
      {T("25.3\0xyz", 8), 25.3},
      // Malformed: the value of the longest well-formed prefix.
      {T("25.3 "), 25.3},
      {T("-25.3\r"), -25.3},
      {T("12,5"), 12.0},
      {T("1e"), 1.0},
      {T("2.5e+"), 2.5},
      {T("-"), 0.0},
      {T("?"), 0.0},
      {T(""), 0.0},
      {T("1.2.3"), 1.2},
      {T("abc"), 0.0},
      {T("?????"), 0.0},
      {T("-012."), -12.0},
      {T("  \t5"), 0.0},  // only code 32 is skipped
  };
  for (const Case& c : cases)
    EXPECT_EQ(controller::DecToFloat(c.text), c.value) << '"' << c.text.toStdString() << '"';
}

TEST(DecToFloatTest, IsFormedInExtendedPrecisionThenRounded) {
  // The nearest long double to 0.1, rounded to double, is the nearest double.
  EXPECT_EQ(controller::DecToFloat(T("0.1")), 0.1);
  // The exact text of DBL_MAX converts to DBL_MAX itself.
  EXPECT_EQ(controller::DecToFloat(T("1e-400")), 0.0);  // underflow passes silently
  EXPECT_EQ(controller::DecToFloat(T("1.7976931348623157e308")), DBL_MAX);
}

TEST(DecToFloatTest, MagnitudesBeyondTheLargestDoubleOverflow) {
  // Either sign beyond DBL_MAX throws EOverflow instead of giving infinity. "1.8e308" is just past
  // DBL_MAX, about 1.797e308.
  for (const char* text : {"1e400", "-1e400", "9e999", "1e99999", "1.8e308"}) {
    try {
      controller::DecToFloat(T(text));
      ADD_FAILURE() << text;
    } catch (const platform::EOverflow& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Floating point overflow"));
    }
  }
}

}  // namespace
