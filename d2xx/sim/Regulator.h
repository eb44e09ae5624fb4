// The regulator behind the simulated bridge (the module's own controller,
// not the program's ::Controller): what it answers to each frame
// and how its temperature follows the set point. It knows nothing of the
// bridge or of time beyond the moments it is given, so that the simulated
// driver library (d2xx/sim) and a module played on the far end of a real
// serial line (the tests' tty rig) answer alike.
//
// The reply layouts are this module's own: a temperature "X01" and a
// five-character field ("%5.1f"; below zero "-" and "%05.1f", one character
// longer) and CR; an open sensor "X01?????" CR; a limit "R01" or "R02", the
// sign pair "A0" or "20", four hexadecimal digits and CR; a set point "P01"
// or "P02" and CR; nothing to a stop frame.
#ifndef QUORVIN_D2XX_SIM_REGULATOR_H
#define QUORVIN_D2XX_SIM_REGULATOR_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "d2xx/sim/Behaviour.h"
#include "d2xx/sim/Thermal.h"

namespace sim {

// The controller starts its reply this long after a frame's carriage return
// and sends it at 9600 baud (10 bits a byte), or a byte every
// kTrickleByteMs with "trickle".
constexpr double kReplyDelayMs = 20;
constexpr double kByteMs = 1.04;
constexpr double kTrickleByteMs = 30;

// splitmix64: the reproducible source of the reading noise and of the noise
// bytes, so that two runs with the same setting see the same bytes.
uint64_t Mix(uint64_t x);

class Regulator {
 public:
  // The temperature starts at the behaviour's and drifts from `nowUs`.
  Regulator(const Behaviour& behaviour, uint64_t nowUs);

  // The bridge's first open at `nowUs`: "drift" and "stuck" count their
  // times from it. Later calls change nothing.
  void Opened(uint64_t nowUs);

  // Acts on one frame received at nowUs (without its carriage return) and
  // returns the reply, empty for none.
  std::string Answer(const std::string& body, uint64_t nowUs);

  // Time a byte of a reply takes on the wire, in ms.
  double ByteMs() const;
  // Sensor 1 or 2 at nowUs, without the reading noise; NaN for another.
  double Temperature(int sensor, uint64_t nowUs) const;
  // Degrees, as the controller understood the last "P01"; NaN before one.
  double SetPoint() const { return setPointC_; }
  // False before the first "P01" and after a stop: the temperature then
  // drifts back towards the starting temperature.
  bool IsControlling() const { return controlling_; }

 private:
  bool IsStuck(uint64_t nowUs) const;
  std::string Reading(int sensor, uint64_t nowUs);
  std::string LimitReply(const char* reg, int tenths) const;
  void ApplyRegister01(int v, uint64_t nowUs);

  const Behaviour behaviour_;
  uint64_t answered_ = 0;  // replies due, for "flaky"
  bool channel2Answered_ = false;
  uint64_t readings_ = 0;  // seeds the reading noise
  Thermal thermal_;
  std::optional<uint64_t> openedUs_;
  std::string lastReading_[2];  // the last temperature reply sent for each sensor
  bool controlling_ = false;
  double setPointC_ = std::numeric_limits<double>::quiet_NaN();
  int register02Tenths_ = 0;
};

}  // namespace sim

#endif
