#include "d2xx/sim/Behaviour.h"

#include "link/D2XX4XE.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace sim {
namespace {

constexpr char kSerial[] = "S9040401";
constexpr char kOtherSerial[] = "S9040999";
constexpr char kDescription[] = "TC-4 Temperature Controller";
constexpr char kHeatCoolDescription[] = "TC-4 Heat/Cool Temperature Controller";
static_assert(sizeof kHeatCoolDescription <= FT_DESCRIPTION_MAX);
constexpr char kNode[] = "/dev/ttyUSB0";
constexpr char kNodeGroup[] = "dialout";

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// std::from_chars rather than strtod: the program sets the C locale from the
// user's, where the decimal mark may be a comma.
bool ParseNumber(std::string_view text, double* out) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseInt(std::string_view text, int* out) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) return false;
  *out = v;
  return true;
}

}  // namespace

const char* SerialNumberOf(const Behaviour& behaviour) {
  return behaviour.otherSerial ? kOtherSerial : kSerial;
}

const char* DescriptionOf(const Behaviour& behaviour) {
  return behaviour.heatCool ? kHeatCoolDescription : kDescription;
}

const char* NodeOf(const Behaviour&) {
  return kNode;
}

const char* NodeGroupOf(const Behaviour&) {
  return kNodeGroup;
}

Behaviour ParseBehaviour(const std::string& setting, std::vector<std::string>* warnings) {
  Behaviour b;
  const auto warn = [&](const std::string& word) {
    if (warnings) warnings->push_back(word);
  };
  size_t start = 0;
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    if (comma == std::string::npos) comma = setting.size();
    const std::string word = Trim(std::string_view(setting).substr(start, comma - start));
    start = comma + 1;
    if (word.empty()) continue;

    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      static const std::pair<const char*, bool Behaviour::*> kFlags[] = {
          {"absent", &Behaviour::absent},     {"other", &Behaviour::otherSerial},
          {"denied", &Behaviour::denied},     {"busy", &Behaviour::busy},
          {"heatcool", &Behaviour::heatCool}, {"dual", &Behaviour::dual},
          {"silent", &Behaviour::silent},     {"open", &Behaviour::sensor1Open},
          {"silent2", &Behaviour::silent2},   {"partial", &Behaviour::partial},
          {"trickle", &Behaviour::trickle},   {"badlimit", &Behaviour::badLimit},
          {"nolimit", &Behaviour::noLimit},   {"garbage", &Behaviour::garbage},
          {"flaky", &Behaviour::flaky},
      };
      bool known = false;
      for (const auto& [name, member] : kFlags) {
        if (word == name) {
          b.*member = true;
          known = true;
        }
      }
      if (!known) warn(word);
      continue;
    }

    const std::string key = word.substr(0, eq);
    const std::string_view value = std::string_view(word).substr(eq + 1);
    bool ok = false;
    double number = 0;
    if (key == "low" || key == "high") {
      ok = ParseInt(value, key == "low" ? &b.lowTenths : &b.highTenths);
    } else if (key == "temp") {
      ok = ParseNumber(value, &number);
      if (ok) b.temperature = number;
    } else if (key == "level" || key == "drift") {
      ok = ParseNumber(value, &number);
      if (ok && key == "level") b.level = number;
      if (ok && key == "drift") b.driftCPerMin = number;
    } else if (key == "overshoot") {
      // 1 and more would never settle.
      ok = ParseNumber(value, &number) && number >= 0 && number < 1;
      if (ok) b.overshoot = number;
    } else if (double* field = key == "tau"        ? &b.tauS
                               : key == "noise"    ? &b.noise
                               : key == "unplug"   ? &b.unplugAfterS
                               : key == "replug"   ? &b.replugAfterS
                               : key == "driftat"  ? &b.driftAtS
                               : key == "driftfor" ? &b.driftForS
                               : key == "stuck"    ? &b.stuckAfterS
                                                   : nullptr) {
      // Times and amplitudes below zero mean nothing here.
      ok = ParseNumber(value, &number) && number >= 0;
      if (ok) *field = number;
    }
    if (!ok) warn(word);
  }
  return b;
}

}  // namespace sim
