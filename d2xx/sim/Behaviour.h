// What the simulated module is like and how it misbehaves: the QUORVIN_SIM
// setting, parsed once.
#ifndef QUORVIN_D2XX_SIM_BEHAVIOUR_H
#define QUORVIN_D2XX_SIM_BEHAVIOUR_H

#include <optional>
#include <string>
#include <vector>

namespace sim {

// The QUORVIN_SIM setting is a
// comma-separated list of words. Defaults: one device, serial "S9040401",
// single sensor, not heat-and-cool, 21.0 degrees, limits -40.0 and 120.0.
//
// Several bridges: sections separated by ';', one bridge each, in the order
// the driver lists them, each with a module of its own and its own words
// ("serial=S9040401,port=1-1.2,dual; serial=S9040401,port=1-1.3,heatcool").
// Without "port=" and "serial=", section i (from 0) is in port "1-<i+1>"
// and has serial number "S9040401" (or "other"'s); its node is
// "/dev/ttyUSB<i>" in any case.
struct Behaviour {
  bool absent = false;        // "absent": no device at all
  bool otherSerial = false;   // "other": one device with another serial number
  bool denied = false;        // "denied": the device's node is not the user's to open
  bool busy = false;          // "busy": another program holds the device open
  bool heatCool = false;      // "heatcool": description names heat and cool
  bool dual = false;          // "dual": a second sensor answers
  bool silent = false;        // "silent": opens, never answers
  bool sensor1Open = false;   // "open": sensor 1 reports itself open
  bool silent2 = false;       // "silent2": sensor 2 answers the first query only
  int lowTenths = -400;       // "low=N"
  int highTenths = 1200;      // "high=N"
  double temperature = 21.0;  // "temp=T": starting temperature, both sensors
  bool partial = false;       // "partial": every reply cut to its first 4 bytes
  bool trickle = false;       // "trickle": 30 ms a byte instead of 1.04 ms
  bool badLimit = false;      // "badlimit": limit replies carry " 44C" as digits
  bool noLimit = false;       // "nolimit": limit queries are never answered
  bool garbage = false;       // "garbage": noise bytes now and then, unasked
  bool flaky = false;         // "flaky": answers every other frame only
  double unplugAfterS = -1;   // "unplug=S": the bridge goes away S s after the open
  double replugAfterS = -1;   // "replug=S": and comes back S s after that
  double tauS = 60;           // "tau=S": time constant of the temperature's lag
  // "noise=D": the reading noise, degrees. Each reading adds its own value
  // drawn evenly from [-D, D) to the model's temperature before the reply
  // rounds it to the tenth, so D is a bound, not a standard deviation: every
  // reading lies within D of the model, and within D exactly when the model
  // and D are whole tenths (level=20.5,noise=0.3 reads 20.2 to 20.8); off
  // the tenths, the rounding adds up to 0.05.
  double noise = 0.05;

  // How the load's temperature misbehaves. The times count from the
  // bridge's first open, as "unplug=S" does.
  // "overshoot=F" (0 <= F < 1): a step of the set point overshoots by F
  // times the step and settles within a few tau (an underdamped response
  // whose envelope decays with tau); 0 is the plain lag.
  double overshoot = 0;
  // "level=T": the temperature sits at T whatever the set point, as a load
  // the controller cannot move (a heater too weak, a lid open); sensor 2
  // keeps its offset below it.
  std::optional<double> level;
  // "drift=D", "driftat=S", "driftfor=S2": from S s on (0), the temperature
  // moves away from where control holds it at D degrees a minute (negative:
  // down) for S2 s (for ever when not given), then the offset dies away
  // with tau.
  double driftCPerMin = 0;
  double driftAtS = 0;
  double driftForS = -1;
  // "stuck=S": from S s on, every temperature reply of a sensor repeats,
  // byte for byte and without noise, the last one the module sent for it
  // (the first one made after S when it had sent none).
  double stuckAfterS = -1;

  // Where the bridge is and what it is called.
  // "serial=TEXT": its serial number, in place of "S9040401" or "other"'s.
  std::optional<std::string> serial;
  // "port=PATH": the USB port path it is plugged into ("1-1.4"); "1-1"
  // when not given (ParseBridges gives it by the bridge's place).
  std::optional<std::string> port;
  // "replugto=PATH": a bridge that "replug=S" puts back comes back in this
  // port instead of its own, as one moved to another socket.
  std::optional<std::string> replugPort;
  std::string node = "/dev/ttyUSB0";  // by its place in the setting
};

// The strings the module's bridge presents over USB: its serial number
// ("S9040401", another with "other") and its description (the product
// string, naming heat and cool with "heatcool").
const char* SerialNumberOf(const Behaviour& behaviour);
const char* DescriptionOf(const Behaviour& behaviour);
// The device node the bridge would have on Linux, and the group owning it.
const char* NodeOf(const Behaviour& behaviour);
const char* NodeGroupOf(const Behaviour& behaviour);

// The USB port path the bridge is in when the module starts.
const char* PortPathOf(const Behaviour& behaviour);

// Parses a QUORVIN_SIM text of one bridge (no ';'); an unknown word is
// named in `warnings`.
Behaviour ParseBehaviour(const std::string& setting, std::vector<std::string>* warnings = nullptr);
// Parses a whole QUORVIN_SIM text: one Behaviour for each bridge, ports and
// nodes given by their places where the words do not give them. A bridge
// in a port that an earlier one has is left out and named in `warnings`.
// An empty text is one bridge, as ParseBehaviour("") is.
std::vector<Behaviour> ParseBridges(const std::string& setting,
                                    std::vector<std::string>* warnings = nullptr);

}  // namespace sim

#endif
