/*
 * Turns a simulation setting string into Behaviour records and gives each record's device identity
 * from them. ParseBridges splits the setting on ';' into sections and gives each one a default
 * port path and a node by its place. ParseBehaviour splits a section on ',' into bare flag words
 * and key=value words, and warns about each word it cannot use. The accessors fall back to fixed
 * defaults when a record leaves a field unset.
 */
#include "d2xx/sim/Behaviour.h"

#include "d2xx/Contract.h"
#include "link/D2XX4XE.h"

#include <algorithm>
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
constexpr char kNodeGroup[] = "dialout";
constexpr char kPort[] = "1-1";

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
  // The whole text must be consumed, so "12abc" fails. std::isfinite rejects the "inf" and "nan"
  // that from_chars accepts.
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseInt(std::string_view text, int* out) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // "25.5" fails because parsing stops at the '.'. A value outside int's range gives an error code
  // and fails too.
  if (ec != std::errc() || ptr != end) return false;
  *out = v;
  return true;
}

}  // namespace

const char* SerialNumberOf(const Behaviour& behaviour) {
  // An explicit serial= overrides the "other" flag.
  if (behaviour.serial) return behaviour.serial->c_str();
  return behaviour.otherSerial ? kOtherSerial : kSerial;
}

const char* PortPathOf(const Behaviour& behaviour) {
  return behaviour.port ? behaviour.port->c_str() : kPort;
}

const char* DescriptionOf(const Behaviour& behaviour) {
  return behaviour.heatCool ? kHeatCoolDescription : kDescription;
}

const char* NodeOf(const Behaviour& behaviour) {
  // The node is filled in by ParseBridges from the bridge's place.
  return behaviour.node.c_str();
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
  // Using <= lets the text after the last comma be read as a word; an empty setting gives one
  // empty word, which is skipped.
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
      // Every entry is compared, so a flag repeated in the setting simply sets its member again.
      for (const auto& [name, member] : kFlags) {
        if (word == name) {
          b.*member = true;
          known = true;
        }
      }
      if (!known) warn(word);
      continue;
    }

    // The key ends at the first '=', so the value may itself contain '='.
    const std::string key = word.substr(0, eq);
    const std::string_view value = std::string_view(word).substr(eq + 1);
    bool ok = false;
    double number = 0;
    if (key == "serial") {
      // The listing hands a serial number out in FT_DESCRIPTION_MAX bytes.
      ok = !value.empty() && value.size() < FT_DESCRIPTION_MAX;
      if (ok) b.serial.emplace(value);
    } else if (key == "port" || key == "replugto") {
      ok = d2xx::contract::IsPortPath(value);
      if (ok && key == "port") b.port.emplace(value);
      if (ok && key == "replugto") b.replugPort.emplace(value);
    } else if (key == "low" || key == "high") {
      // low and high accept whole numbers only; "low=20.5" is warned about.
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
    // A known key with a bad value, or an unknown key, warns with the whole word and leaves the
    // field at its default.
    if (!ok) warn(word);
  }
  return b;
}

}  // namespace sim

namespace sim {

std::vector<Behaviour> ParseBridges(const std::string& setting,
                                    std::vector<std::string>* warnings) {
  std::vector<Behaviour> bridges;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(';', start);
    if (end == std::string::npos) end = setting.size();
    // The section is passed to ParseBehaviour untrimmed; its words are trimmed there.
    const std::string section = setting.substr(start, end - start);
    start = end + 1;
    // A blank section (a ';' at the end, say) is no bridge.
    if (Trim(section).empty()) continue;
    Behaviour b = ParseBehaviour(section, warnings);
    const size_t place = bridges.size();
    // place counts only the bridges accepted so far, so the second accepted bridge gets "1-2" and
    // node "/dev/ttyUSB1".
    if (!b.port) b.port = "1-" + std::to_string(place + 1);
    b.node = "/dev/ttyUSB" + std::to_string(place);
    // A default port can collide too: if the first bridge says "port=1-2", the second's default
    // "1-2" is taken, and that bridge is dropped.
    const bool taken = std::any_of(bridges.begin(), bridges.end(),
                                   [&](const Behaviour& other) { return other.port == b.port; });
    if (taken) {
      if (warnings) warnings->push_back("port=" + *b.port + " (a second bridge in that port)");
      continue;
    }
    bridges.push_back(std::move(b));
  }
  // No words at all: the one bridge of old, as it always was.
  if (bridges.empty()) bridges.push_back(ParseBehaviour(""));
  return bridges;
}

}  // namespace sim
