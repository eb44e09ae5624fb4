// The two text conversions on any text. The input's bytes are read twice:
// each byte as the character of that code (as a reply's bytes reach the
// conversions) and as UTF-8 (as typed text may). Each reading goes through
// DecToFloat, compared with a reference of its rule, and through HexToInt,
// compared with a reference of a hexadecimal integer.
#include <QString>
#include <cmath>
#include <cstring>

#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"

namespace {

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckDecToFloat(const QString& text) {
  const ReferenceNumber expected = ReferenceDecToFloat(text);
  const std::string where =
      "DecToFloat(\"" + Shown(text) + "\"), prefix \"" + expected.prefix + "\"";
  double value = 0;
  try {
    value = controller::DecToFloat(text);
  } catch (const platform::EOverflow&) {
    FuzzCheck(expected.overflow, where + ": overflow raised for a number in range");
    return;
  } catch (const std::exception& e) {
    FuzzFail(where + ": raised " + e.what());
  }
  FuzzCheck(!expected.overflow, where + ": no overflow raised");
  char got[64];
  std::snprintf(got, sizeof got, "%.17g, expected %.17g", value, expected.value);
  // Bit for bit, so that the sign of a zero counts too.
  FuzzCheck(SameDouble(value, expected.value), where + " gave " + got);
}

void CheckHexToInt(const QString& text) {
  const std::optional<int32_t> expected = ReferenceHexToInt(text);
  const std::string where = "HexToInt(\"" + Shown(text) + "\")";
  try {
    const int32_t value = controller::HexToInt(text);
    FuzzCheck(expected.has_value(),
              where + " gave " + std::to_string(value) + ", expected an error");
    FuzzCheck(value == *expected,
              where + " gave " + std::to_string(value) + ", expected " + std::to_string(*expected));
  } catch (const platform::EConvertError& e) {
    FuzzCheck(!expected.has_value(),
              where + ": conversion error for a valid text, expected " + std::to_string(*expected));
    // The message names the text as converted, "$" in front, cut at a
    // character of code 0.
    const qsizetype end = text.indexOf(QChar(0));
    const QString named = QStringLiteral("'$") + (end < 0 ? text : text.left(end)) +
                          QStringLiteral("' is not a valid integer value");
    FuzzCheck(e.Message() == named, where + ": message \"" + Shown(e.Message()) + "\"");
  } catch (const std::exception& e) {
    FuzzFail(where + ": raised " + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* chars = reinterpret_cast<const char*>(data);
  const auto n = static_cast<qsizetype>(size);
  for (const QString& text : {QString::fromLatin1(chars, n), QString::fromUtf8(chars, n)}) {
    CheckDecToFloat(text);
    CheckHexToInt(text);
  }
  return 0;
}
