// The temperature of the simulated module's load: how it follows the set
// point (a first-order lag, or with "overshoot" an underdamped second-order
// response on the same time scale), the load the controller cannot move
// ("level") and a disturbance that pushes it away for a while ("drift"). It
// is worked out from the moments it is given and keeps no clock of its own.
#ifndef QUORVIN_D2XX_SIM_THERMAL_H
#define QUORVIN_D2XX_SIM_THERMAL_H

#include <cstdint>
#include <optional>

#include "d2xx/sim/Behaviour.h"

namespace sim {

class Thermal {
 public:
  // Starts at rest at the behaviour's starting temperature at `nowUs`.
  Thermal(const Behaviour& behaviour, uint64_t nowUs);

  // The bridge's first open at `nowUs`: the drift's times count from it.
  // Later calls change nothing.
  void Opened(uint64_t nowUs);
  // The controller regulates towards `targetC` from `nowUs` on: the lag, or
  // the underdamped response with "overshoot". The temperature and its rate
  // carry on from where they are, so that the same target sent again
  // changes nothing.
  void Control(double targetC, uint64_t nowUs);
  // Nobody regulates from `nowUs` on: the load relaxes towards `ambientC`
  // with the lag alone (no controller, no overshoot).
  void Release(double ambientC, uint64_t nowUs);

  // Sensor 1's temperature at `nowUs` in degrees, without reading noise.
  double At(uint64_t nowUs) const;

 private:
  // One stretch of the response since the last Control or Release: the
  // deviation from the target and its rate, at the stretch's start.
  struct Stretch {
    uint64_t fromUs;
    double targetC;
    double deviationC;  // temperature minus target at fromUs
    double rateCPerS;   // the temperature's rate at fromUs
    bool underdamped;
  };

  void StartStretch(double targetC, bool underdamped, uint64_t nowUs);
  // The deviation from the stretch's target and its rate at `nowUs`.
  void Response(uint64_t nowUs, double* deviationC, double* rateCPerS) const;
  double DriftOffsetC(uint64_t nowUs) const;

  const Behaviour behaviour_;
  Stretch stretch_;
  std::optional<uint64_t> openedUs_;
};

}  // namespace sim

#endif
