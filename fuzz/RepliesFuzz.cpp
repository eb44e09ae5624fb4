// The reply handling of the two readings and the two limit queries, given
// any earlier content of the link's buffer and any bytes from the module, with any
// timing. The input is text lines (see InputLines for the escapes):
//
//   1  options, one character each (a missing one counts as "0"):
//        routine      0 sensor 1, 1 sensors 1 and 2, 2 lower limit, 3 upper limit
//        first reply  delay before its first byte, time per byte (kDelayMs, kPerByteMs)
//        second reply (sensor 2) the same two
//        unasked      when the bytes of line 6 begin (kUnaskedMs)
//        gap          after which byte of the first reply a pause comes (0: none)
//        pause        its length (kGapMs)
//        no reading   whether each sensor has no last whole reading to hold
//                     before the call (0 neither, 1 sensor 1, 2 sensor 2,
//                     3 both)
//   2  the link buffer's earlier content (its first kPriorBytes bytes)
//   3  not read (it held the shared last field, which the readings no
//      longer keep; the seeds keep the line so that they still parse)
//   4  the module's reply to the first frame ("*X01", "*R01" or "*R02")
//   5  its reply to "#X01"
//   6  bytes that arrive unasked
//
// What is checked: only the errors each routine may raise; the link idle
// afterwards; the labels and the results exactly as the bytes this read
// brought give them (a reply is whole or it contributes nothing) (worked out here from the
// driver's record of the read, with the reference conversions); the frames
// sent and the reads asked for; the limit poll reading only once 9 bytes were
// reported; the closing purges on success only.
#include <QString>
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>

#include "app/MainWindow.h"
#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "controller/Readings.h"
#include "fuzz/FuzzSupport.h"
#include "link/DeviceLink.h"
#include "platform/Errors.h"

namespace {

constexpr double kDelayMs[] = {20, 0, 100, 190, 199, 201, 350, 1000, 2990, 3100};
constexpr double kPerByteMs[] = {1.04, 0, 5, 20, 30, 60, 100, 250, 400, 1000};
constexpr double kUnaskedMs[] = {10, 0, 50, 150, 199, 205, 260, 500, 1500, 2999};
constexpr double kGapMs[] = {50, 0, 10, 100, 180, 200, 400, 1000, 2500, 3500};
constexpr size_t kPriorBytes = 16;

enum Routine { kSensor1, kBothSensors, kLowLimit, kHighLimit };

const QString kBefore1 = QStringLiteral("before 1");
const QString kBefore2 = QStringLiteral("before 2");
const QString kHeld1 = QStringLiteral("held 1");
const QString kHeld2 = QStringLiteral("held 2");

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The driver calls of one routine, for the model below.
class Record {
 public:
  Record(const std::vector<DriverCall>& calls, size_t from) : calls_(calls), from_(from) {}

  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (size_t i = from_; i < calls_.size(); ++i)
      if (calls_[i].name == "FT_Write") writes.push_back(calls_[i].bytes);
    return writes;
  }
  // The index of the first call named `name` at or after `from`, or npos.
  size_t Find(const std::string& name, size_t from, const std::string& bytes = {}) const {
    for (size_t i = std::max(from, from_); i < calls_.size(); ++i)
      if (calls_[i].name == name && (bytes.empty() || calls_[i].bytes == bytes)) return i;
    return std::string::npos;
  }
  const DriverCall& At(size_t i) const { return calls_[i]; }
  size_t End() const { return calls_.size(); }

 private:
  const std::vector<DriverCall>& calls_;
  size_t from_;
};

// The link's buffer as this model sees it: the earlier content under the bytes
// of each read.
struct Buffer {
  uint8_t bytes[kPriorBytes] = {};
  void Overlay(const std::string& read) {
    for (size_t i = 0; i < read.size() && i < kPriorBytes; ++i)
      bytes[i] = static_cast<uint8_t>(read[i]);
  }
  // The reply text: ten blanks, the first k characters from the buffer.
  QString Text(int k) const {
    QString text(10, u' ');
    for (int p = 0; p < k; ++p) text[p] = QChar(bytes[p]);
    return text;
  }
};

// One sensor's reading as the bytes of its own read give it.
struct ExpectedReading {
  bool open = false;
  bool whole = false;
  QString shown;  // the label's text when not whole
  double value = -100.0;
};

// A reply is whole when it begins with "X" and either has "?" at its fourth
// byte or a complete temperature field as the module writes one.
ExpectedReading ExpectReading(const std::string& read, bool sensor1, const QString& held) {
  ExpectedReading e;
  e.shown = read.empty() || held.isEmpty() ? QStringLiteral("+++.+") : held;
  if (read.size() < 4 || read[0] != 'X') return e;
  if (read[3] == '?') {
    e.open = e.whole = true;
    e.value = 999.0;
    return e;
  }
  const size_t length = sensor1 && read[3] == '-' ? 6 : 5;
  if (read.size() < 3 + length) return e;
  const std::string field = read.substr(3, length);
  static const std::regex kField(R"( *[0-9]+\.[0-9]|-[0-9]+\.[0-9])");
  static const std::regex kCutNegative(R"(-[0-9]+\.)");
  if (!std::regex_match(field, kField) && (sensor1 || !std::regex_match(field, kCutNegative)))
    return e;
  e.whole = true;
  e.value = ReferenceDecToFloat(Latin1(field)).value;
  return e;
}

// A label shows a whole reading in "%3.1f" and "°C", an open sensor as
// "OPEN", anything else as worked out above.
bool Shows(const QString& label, const ExpectedReading& reading) {
  if (!reading.whole) return label == reading.shown;
  if (reading.open) return label == QStringLiteral("OPEN");
  return label.endsWith(QStringLiteral("\u00B0C")) && ShowsFixed1(label.chopped(2), reading.value);
}

void CheckReadings(const Record& record, const QString held[2], bool both,
                   const std::optional<double>& result, const app::MainWindow& form) {
  const std::vector<std::string> writes = record.Writes();

  const size_t write1 = record.Find("FT_Write", 0, "*X01\r");
  const size_t read1 = record.Find("FT_Read", write1);
  FuzzCheck(write1 != std::string::npos && read1 != std::string::npos,
            "sensor 1: no \"*X01\" frame and read");
  FuzzCheck(record.At(read1).args[1] == 9, "sensor 1: a read of other than 9 bytes");
  const ExpectedReading one = ExpectReading(record.At(read1).bytes, true, held[0]);

  ExpectedReading two;
  if (both) {
    const size_t write2 = record.Find("FT_Write", read1, "#X01\r");
    const size_t read2 = record.Find("FT_Read", write2);
    FuzzCheck(write2 != std::string::npos && read2 != std::string::npos,
              "sensor 2: no \"#X01\" frame and read");
    FuzzCheck(record.At(read2).args[1] == 9, "sensor 2: a read of other than 9 bytes");
    two = ExpectReading(record.At(read2).bytes, false, held[1]);
  }
  const std::vector<std::string> frames =
      both ? std::vector<std::string>{"*X01\r", "#X01\r"} : std::vector<std::string>{"*X01\r"};
  FuzzCheck(writes == frames, "readings: frames other than \"*X01\" and \"#X01\"");

  const QString label1 = form.sensor1Reading->text();
  const QString label6 = form.sensor2Reading->text();
  const auto expectedText = [](const ExpectedReading& r) {
    return !r.whole ? Shown(r.shown) : r.open ? std::string("OPEN") : Number(r.value);
  };
  FuzzCheck(Shows(label1, one),
            "sensor 1 shows \"" + Shown(label1) + "\", expected " + expectedText(one));
  FuzzCheck(both ? Shows(label6, two) : label6 == kBefore2,
            "sensor 2 shows \"" + Shown(label6) + "\", expected " + expectedText(two));

  FuzzCheck(
      result.has_value() && SameDouble(*result, one.value),
      "ReadSensors returned " + Number(result.value_or(NAN)) + ", expected " + Number(one.value));
  // Both queues purged at the end.
  const size_t n = record.End();
  FuzzCheck(n >= 2 && record.At(n - 2).name == "FT_Purge" && record.At(n - 1).name == "FT_Purge",
            "readings: the queues are not purged at the end");
}

void CheckLimit(const Record& record, Buffer buffer, bool low, const std::optional<int32_t>& result,
                const std::string& raised) {
  const std::string frame = low ? "*R01\r" : "*R02\r";
  FuzzCheck(record.Writes() == std::vector<std::string>{frame},
            "limit: frames other than " + frame);
  const size_t write = record.Find("FT_Write", 0, frame);
  const size_t read = record.Find("FT_Read", write);
  if (read == std::string::npos) {
    // The poll gave up: 9 bytes were never reported waiting.
    FuzzCheck(raised == "Exception",
              "limit: no reply, yet " + (raised.empty() ? "a result" : raised));
    for (size_t i = write; i < record.End(); ++i) {
      const DriverCall& c = record.At(i);
      FuzzCheck(c.name != "FT_GetQueueStatus" || c.args[1] < 9,
                "limit: 9 bytes reported waiting, yet no read");
    }
    return;
  }
  FuzzCheck(record.At(read).args[1] == 9, "limit: a read of other than 9 bytes");
  // The read follows a queue query that found 9 bytes, 25 ms later.
  size_t query = std::string::npos;
  for (size_t i = write; i < read; ++i)
    if (record.At(i).name == "FT_GetQueueStatus") query = i;
  FuzzCheck(query != std::string::npos && record.At(query).args[1] >= 9,
            "limit: read before 9 bytes were reported waiting");
  for (size_t i = write; i < query; ++i) {
    const DriverCall& c = record.At(i);
    FuzzCheck(c.name != "FT_GetQueueStatus" || c.args[1] < 9,
              "limit: the poll went on after 9 bytes were reported waiting");
  }

  buffer.Overlay(record.At(read).bytes);
  const QString text = buffer.Text(10);
  const std::optional<int32_t> magnitude = ReferenceHexToInt(text.mid(5, 4));
  bool purged = false;
  for (size_t i = read; i < record.End(); ++i) purged |= record.At(i).name == "FT_Purge";
  if (!magnitude) {
    FuzzCheck(raised == "EConvertError", "limit: field \"" + Shown(text.mid(5, 4)) + "\" gave " +
                                             (raised.empty() ? "a result" : raised));
    FuzzCheck(!purged, "limit: queues purged after a conversion error");
    return;
  }
  FuzzCheck(raised.empty(), "limit: field \"" + Shown(text.mid(5, 4)) + "\" raised " + raised);
  const int32_t expected = low && text[3] == u'A' ? -*magnitude : *magnitude;
  FuzzCheck(*result == expected,
            "limit: " + std::to_string(*result) + ", expected " + std::to_string(expected));
  FuzzCheck(low ? (*result >= -65535 && *result <= 65535) : (*result >= 0 && *result <= 65535),
            "limit out of range: " + std::to_string(*result));
  const size_t n = record.End();
  FuzzCheck(record.At(n - 2).name == "FT_Purge" && record.At(n - 1).name == "FT_Purge",
            "limit: the queues are not purged at the end");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeProgramHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = InputLines(data, size, 6);
  const std::string& options = lines[0];
  const auto routine = static_cast<Routine>(Pick(options, 0, 4));

  ProgramRun run{sim::Behaviour{}};
  app::MainWindow* form = &run.Window();
  form->Panel().Controller().Connect();
  controller::Controller& controller = form->Panel().Controller();
  FuzzCheck(!controller.State().demoMode, "the simulated module did not open");

  sim::Module& module = run.Module();
  const sim::Reply first{lines[3], kDelayMs[Pick(options, 1, 10)],
                         kPerByteMs[Pick(options, 2, 10)]};
  const sim::Reply second{lines[4], kDelayMs[Pick(options, 3, 10)],
                          kPerByteMs[Pick(options, 4, 10)]};
  const size_t gapAfter = Pick(options, 6, 10);
  const double gapMs = kGapMs[Pick(options, 7, 10)];
  VirtualClock& clock = run.Clock();
  Buffer prior;
  prior.Overlay(lines[1]);
  // The link's buffer as an earlier exchange left it.
  module.Inject(std::string(reinterpret_cast<const char*>(prior.bytes), kPriorBytes),
                clock.NowUs());
  FuzzCheck(form->Panel().Link().Read(kPriorBytes) == kPriorBytes,
            "the earlier bytes were not read");
  module.SetResponder([&](const std::string& frame) -> std::optional<sim::Reply> {
    if (frame == "#X01\r") return second;
    if (frame != "*X01\r" && frame != "*R01\r" && frame != "*R02\r") return sim::Reply{};
    if (gapAfter == 0 || gapAfter >= first.bytes.size()) return first;
    // The rest of the reply after a pause.
    const double restMs =
        first.firstByteMs + static_cast<double>(gapAfter) * first.perByteMs + gapMs;
    module.Inject(first.bytes.substr(gapAfter),
                  clock.NowUs() + static_cast<uint64_t>(restMs * 1000), first.perByteMs);
    return sim::Reply{first.bytes.substr(0, gapAfter), first.firstByteMs, first.perByteMs};
  });
  if (!lines[5].empty())
    module.Inject(lines[5],
                  clock.NowUs() + static_cast<uint64_t>(kUnaskedMs[Pick(options, 5, 10)] * 1000));

  controller.State().dualSensor = routine == kBothSensors;
  form->sensor1Reading->SetText(kBefore1);
  form->sensor2Reading->SetText(kBefore2);
  const size_t noReading = Pick(options, 8, 4);
  const QString held[2] = {(noReading & 1) != 0 ? QString() : kHeld1,
                           (noReading & 2) != 0 ? QString() : kHeld2};
  controller.State().held[0] = held[0];
  controller.State().held[1] = held[1];

  const Record record(run.Calls(), run.Calls().size());
  std::optional<double> reading;
  std::optional<int32_t> limit;
  std::string raised;
  try {
    switch (routine) {
      case kSensor1:
      case kBothSensors:
        reading = controller.ReadSensors(controller::ReadingPurpose::Refresh);
        break;
      case kLowLimit:
        limit = controller.ReadLowLimit();
        break;
      case kHighLimit:
        limit = controller.ReadHighLimit();
        break;
    }
  } catch (const platform::EConvertError&) {
    raised = "EConvertError";
  } catch (const platform::Exception&) {
    raised = "Exception";
  } catch (const std::exception& e) {
    FuzzFail(std::string("raised ") + e.what());
  }
  FuzzCheck(!controller.ExchangeRunning(), "the link is left busy");

  if (routine == kSensor1 || routine == kBothSensors) {
    FuzzCheck(raised.empty(), "a reading raised " + raised);
    CheckReadings(record, held, routine == kBothSensors, reading, *form);
  } else {
    CheckLimit(record, prior, routine == kLowLimit, limit, raised);
  }
  FuzzCheck(run.Boxes() == 0, "a box was shown");

  return 0;
}
