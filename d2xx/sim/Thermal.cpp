#include "d2xx/sim/Thermal.h"

#include <cmath>
#include <numbers>

namespace sim {
namespace {

double SecondsBetween(uint64_t fromUs, uint64_t toUs) {
  return toUs > fromUs ? static_cast<double>(toUs - fromUs) / 1e6 : 0.0;
}

}  // namespace

Thermal::Thermal(const Behaviour& behaviour, uint64_t nowUs)
    : behaviour_(behaviour), stretch_{nowUs, behaviour.temperature, 0.0, 0.0, false} {}

void Thermal::Opened(uint64_t nowUs) {
  if (!openedUs_) openedUs_ = nowUs;
}

void Thermal::Control(double targetC, uint64_t nowUs) {
  StartStretch(targetC, behaviour_.overshoot > 0, nowUs);
}

void Thermal::Release(double ambientC, uint64_t nowUs) {
  StartStretch(ambientC, false, nowUs);
}

void Thermal::StartStretch(double targetC, bool underdamped, uint64_t nowUs) {
  double deviation = 0, rate = 0;
  Response(nowUs, &deviation, &rate);
  const double temperature = stretch_.targetC + deviation;
  stretch_ = Stretch{nowUs, targetC, temperature - targetC, rate, underdamped};
}

// The underdamped response decays with the lag's time constant, as the lag
// does, and swings at the frequency that makes its first peak past a step
// from rest exactly `overshoot` times the step: the peak's ratio is
// exp(-decay * pi / swing).
void Thermal::Response(uint64_t nowUs, double* deviationC, double* rateCPerS) const {
  const double tau = behaviour_.tauS;
  if (tau <= 0) {
    *deviationC = *rateCPerS = 0;
    return;
  }
  const double t = SecondsBetween(stretch_.fromUs, nowUs);
  const double e0 = stretch_.deviationC;
  if (!stretch_.underdamped) {
    *deviationC = e0 * std::exp(-t / tau);
    *rateCPerS = -*deviationC / tau;
    return;
  }
  const double decay = 1 / tau;
  const double swing = decay * std::numbers::pi / -std::log(behaviour_.overshoot);
  const double v0 = stretch_.rateCPerS;
  const double envelope = std::exp(-decay * t);
  const double c = std::cos(swing * t), s = std::sin(swing * t);
  *deviationC = envelope * (e0 * c + (v0 + decay * e0) / swing * s);
  *rateCPerS =
      envelope * (v0 * c - (decay * v0 + (decay * decay + swing * swing) * e0) / swing * s);
}

// The disturbance grows at its rate from its start for its duration, then
// dies away with the lag as the controller wins the load back.
double Thermal::DriftOffsetC(uint64_t nowUs) const {
  if (!openedUs_ || behaviour_.driftCPerMin == 0) return 0;
  const double since = SecondsBetween(*openedUs_, nowUs) - behaviour_.driftAtS;
  if (since <= 0) return 0;
  const double ratePerS = behaviour_.driftCPerMin / 60;
  const double lasts = behaviour_.driftForS;
  if (lasts < 0 || since <= lasts) return ratePerS * since;
  if (behaviour_.tauS <= 0) return 0;
  return ratePerS * lasts * std::exp(-(since - lasts) / behaviour_.tauS);
}

double Thermal::At(uint64_t nowUs) const {
  double base = behaviour_.level.value_or(0);
  if (!behaviour_.level) {
    double deviation = 0, rate = 0;
    Response(nowUs, &deviation, &rate);
    base = stretch_.targetC + deviation;
  }
  return base + DriftOffsetC(nowUs);
}

}  // namespace sim
