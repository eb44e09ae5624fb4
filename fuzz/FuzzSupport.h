// What the fuzz targets share: a failure that libFuzzer records, the input's
// lines, reference conversions written apart from the program's own, and one
// run of the program on the virtual clock and the simulated module.
//
// Everything runs on the one thread libFuzzer calls the targets on. Nothing
// here waits in real time: the program's waits pass on the virtual clock.
#ifndef QUORVIN_FUZZ_FUZZSUPPORT_H
#define QUORVIN_FUZZ_FUZZSUPPORT_H

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d2xx/sim/SimModule.h"
#include "tests/support/Harness.h"
#include "tests/support/TestDriver.h"
#include "tests/support/VirtualClock.h"

// Prints `what` and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] void FuzzFail(const std::string& what);

// Fails with `what` unless `condition` holds.
inline void FuzzCheck(bool condition, const std::string& what) {
  if (!condition) FuzzFail(what);
}

// A text shown in a failure message: printable ASCII as is, other
// characters as \u{XXXX}.
std::string Shown(const QString& text);
std::string Shown(const std::string& bytes);

// The input's lines, split at each line feed. Within a line a backslash
// starts an escape: \n, \r, \0, \\ and \xHH give that byte (so a line may
// hold any byte); any other backslash stands for itself. Lines beyond
// `count` are dropped; missing ones are empty.
std::vector<std::string> InputLines(const uint8_t* data, size_t size, size_t count);

// The option character at `index` of `options` as an index into a table of
// `size` entries: "0" is 0, "1" is 1 and so on; a missing character is 0.
size_t Pick(const std::string& options, size_t index, size_t size);

// Bytes as the reply text sees them: each byte the character of that code.
QString Latin1(const std::string& bytes);

// What a decimal text converts to under the rule the program keeps: leading
// blanks (code 32) skipped, an optional sign, digits with "." as the mark,
// an optional whole exponent; a character of code 0 ends the text; the value
// of the longest well-formed prefix, 0 when it has no mantissa digit; formed
// in long double and rounded to double. `overflow` when the magnitude lies
// beyond the largest double.
struct ReferenceNumber {
  double value = 0.0;
  bool overflow = false;
  std::string prefix;  // the well-formed prefix converted, blanks dropped
};
ReferenceNumber ReferenceDecToFloat(const QString& text);

// What a text of hexadecimal digits converts to: its value as a signed
// 32-bit integer, or nothing when a character before the end (or before a
// code-0 character) is not a digit, when there is no digit, or when the
// value does not fit in 32 bits.
std::optional<int32_t> ReferenceHexToInt(const QString& text);

// Whether `text` shows `value` as "%3.1f" does, with `separator` as the
// decimal mark: an optional minus, digits, the mark and one digit, within
// half a tenth of the value. A value halfway between two tenths may go
// either way, and a zero may carry a minus or not.
bool ShowsFixed1(const QString& text, double value, QChar separator = u'.');

// The Qt application on the offscreen platform, the C locale and a data
// folder of its own. Call once, from LLVMFuzzerInitialize.
void InitializeProgramHost();

// One run of the program, hosted as the tests host it (tests/support):
// a fresh context on a fresh virtual clock, the recording driver over a
// fresh simulated module with this behaviour, boxes recorded instead of
// shown, and a window of its own. One at a time.
class ProgramRun {
 public:
  explicit ProgramRun(const sim::Behaviour& behaviour);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  app::MainWindow& Window() { return *host_.form; }
  VirtualClock& Clock() { return *host_.clock; }
  sim::Module& Module() { return host_.Module(); }
  const std::vector<DriverCall>& Calls() const { return TestDriver::Get().calls; }
  // The texts of the error boxes shown so far.
  QStringList ErrorBoxes() const;
  int Boxes() const { return static_cast<int>(host_.boxes.size()); }

 private:
  TestHost host_;
};

#endif
