/*
 * Answers one frame at a time. Answer checks the address and command and builds the reply, then
 * applies the behaviour's faults in a fixed order: silence on sensor 2, flakiness, keeping the
 * reading, cutting. Temperatures come from the Thermal model. A register-01 write gives the model
 * the set point, and a stop releases it. The reading noise is drawn from Mix of a running count,
 * so the same setting and the same frames give the same bytes.
 */
#include "d2xx/sim/Regulator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace sim {
namespace {

constexpr char kCR = '\r';
constexpr double kSensor2OffsetC = -0.3;
constexpr double kFieldLimitC = 999.9;  // the widest value a 5-character field holds

// A value in [-1, 1].
double Unit(uint64_t seed) {
  // The top 53 bits times 2^-52 fall in [0, 2), and subtracting 1 gives [-1, 1).
  return static_cast<double>(Mix(seed) >> 11) * 0x1p-52 - 1.0;
}

// The reading field: "%5.1f" for values >= 0, "-" and "%05.1f" of the
// magnitude below 0. Worked in whole tenths so that the sign and the digits
// agree (-0.04 reads "  0.0", not "-000.0") whatever the C locale.
std::string TemperatureField(double c) {
  // NaN fails the test and reads as 999.9. Worked: -12.34 gives -123 tenths and "-012.3", and 5.0
  // gives "  5.0".
  if (!std::isfinite(c)) c = c < 0 ? -kFieldLimitC : kFieldLimitC;
  c = std::clamp(c, -kFieldLimitC, kFieldLimitC);
  const int tenths = static_cast<int>(std::lround(c * 10));
  char text[32];
  if (tenths < 0) {
    std::snprintf(text, sizeof text, "-%03d.%d", -tenths / 10, -tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%3d.%d", tenths / 10, tenths % 10);
  }
  return text;
}

std::string Hex4(uint32_t value) {
  char text[8];
  // Values above 0xFFFF are capped so the field stays four digits.
  std::snprintf(text, sizeof text, "%04X",
                static_cast<unsigned>(std::min<uint32_t>(value, 0xFFFF)));
  return text;
}

// A sign pair and four hexadecimal digits, as in the "P" frames; nothing on
// anything else.
std::optional<int> ParseSignedTenths(std::string_view payload) {
  if (payload.size() != 6) return std::nullopt;
  const std::string_view sign = payload.substr(0, 2);
  if (sign != "20" && sign != "A0") return std::nullopt;
  int magnitude = 0;
  for (char c : payload.substr(2)) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * 16 + digit;
  }
  // Worked: "A00019" is sign "A0" and 0x19, so -25 tenths.
  return sign == "A0" ? -magnitude : magnitude;
}

}  // namespace

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Regulator::Regulator(const Behaviour& behaviour, uint64_t nowUs)
    : behaviour_(behaviour), thermal_(behaviour, nowUs) {}

void Regulator::Opened(uint64_t nowUs) {
  if (!openedUs_) openedUs_ = nowUs;
  thermal_.Opened(nowUs);
}

double Regulator::ByteMs() const {
  return behaviour_.trickle ? kTrickleByteMs : kByteMs;
}

double Regulator::Temperature(int sensor, uint64_t nowUs) const {
  const double c = thermal_.At(nowUs);
  if (sensor == 1) return c;
  if (sensor == 2) return c + kSensor2OffsetC;
  return std::numeric_limits<double>::quiet_NaN();
}

bool Regulator::IsStuck(uint64_t nowUs) const {
  return openedUs_ && behaviour_.stuckAfterS >= 0 &&
         static_cast<double>(nowUs - std::min(nowUs, *openedUs_)) >= behaviour_.stuckAfterS * 1e6;
}

std::string Regulator::Reading(int sensor, uint64_t nowUs) {
  const std::string& last = lastReading_[sensor - 1];
  // When no reply has been sent for this sensor yet, a fresh one is made. Answer stores it, and
  // later stuck replies repeat it.
  if (!last.empty() && IsStuck(nowUs)) return last;
  double c = thermal_.At(nowUs) + (sensor == 2 ? kSensor2OffsetC : 0.0);
  // Each reading draws from the next count, so the two sensors get different noise, in [-noise,
  // noise).
  c += behaviour_.noise * Unit(++readings_);
  return "X01" + TemperatureField(c) + kCR;
}

std::string Regulator::LimitReply(const char* reg, int tenths) const {
  // Worked: low -400 gives "R01", "A0", "0190" and CR.
  std::string reply = std::string(reg) + (tenths < 0 ? "A0" : "20");
  const long long magnitude = std::llabs(static_cast<long long>(tenths));
  reply += behaviour_.badLimit ? std::string(" 44C")
                               : Hex4(static_cast<uint32_t>(std::min(magnitude, 0xFFFFll)));
  return reply + kCR;
}

// The register-01 value carries the set point, or 5 degrees below it in the
// range where the program sends it so; this undoes that.
void Regulator::ApplyRegister01(int v, uint64_t nowUs) {
  const int threshold = behaviour_.heatCool ? 50 : 270;
  // Worked, without "heatcool": 220 is at or below 270, so it becomes 270, which is 27.0 degrees.
  // 300 stays 30.0.
  const int x = v > threshold ? v : v + 50;
  setPointC_ = x / 10.0;
  controlling_ = true;
  thermal_.Control(setPointC_, nowUs);
}

std::string Regulator::Answer(const std::string& body, uint64_t nowUs) {
  // The shortest frame is an address and a three-letter command.
  if (behaviour_.silent || body.size() < 4) return {};
  const char address = body[0];
  if (address != '*' && address != '#') return {};
  const int channel = address == '*' ? 1 : 2;
  if (channel == 2 && !behaviour_.dual) return {};
  const std::string command = body.substr(1, 3);

  std::string reply;
  bool reading = false;
  if (body.size() == 4 && command == "X01") {
    // The open-sensor reply is not stored as a reading, so "stuck" never repeats it.
    reading = !(channel == 1 && behaviour_.sensor1Open);
    reply = reading ? Reading(channel, nowUs) : std::string("X01?????\r");
  } else if (body.size() == 4 && channel == 1 && (command == "R01" || command == "R02")) {
    if (!behaviour_.noLimit) {
      reply = command == "R01" ? LimitReply("R01", behaviour_.lowTenths)
                               : LimitReply("R02", behaviour_.highTenths);
    }
  } else if (body.size() == 10 && (command == "P01" || command == "P02")) {
    const auto value = ParseSignedTenths(std::string_view(body).substr(4));
    // A malformed value gets no reply and changes nothing.
    if (!value) return {};
    if (command == "P01") {
      ApplyRegister01(*value, nowUs);
    } else {
      register02Tenths_ = *value;
    }
    reply = command + kCR;
  } else if (body.size() == 4 && command == "Z02") {
    // Only a stop while controlling releases the model. A stop never replies and skips the fault
    // steps below.
    if (controlling_) thermal_.Release(behaviour_.temperature, nowUs);
    controlling_ = false;
    return {};
  } else {
    return {};
  }

  // "silent2" lets through the first reply of any kind on sensor 2.
  if (channel == 2 && behaviour_.silent2) {
    if (channel2Answered_) return {};
    channel2Answered_ = true;
  }
  // Counting only the replies that get this far, "flaky" drops the 2nd, the 4th and so on. Dropped
  // readings are not kept for "stuck".
  if (behaviour_.flaky && ++answered_ % 2 == 0) return {};
  if (reading) lastReading_[channel - 1] = reply;
  // The stored reading is the whole reply, so a stuck reply is cut again here, the same as a fresh
  // one.
  if (behaviour_.partial && reply.size() > 4) reply.resize(4);
  return reply;
}

}  // namespace sim
