// The "garbage" behaviour of the simulated module: bursts of a few noise
// bytes that arrive unasked, one in each 7 s slot counted from the bridge's
// first open, somewhere within 2 s of the slot. The bursts and their bytes
// are the same on every run, so that a failure they cause can be repeated.
#ifndef QUORVIN_D2XX_SIM_NOISE_H
#define QUORVIN_D2XX_SIM_NOISE_H

#include <cstdint>

#include "d2xx/sim/RxQueue.h"

namespace sim {

class NoiseBursts {
 public:
  // Slots are counted from originUs, the bridge's first open.
  void Start(uint64_t originUs) { originUs_ = originUs; }
  // Passes over the bursts due before fromUs: nobody held the bridge open
  // then, so they were never seen.
  void SkipBefore(uint64_t fromUs);
  // Puts the bursts due up to untilUs on the wire, each at 9600 baud.
  void ScheduleUntil(uint64_t untilUs, RxQueue& rx);

 private:
  uint64_t AtUs(uint64_t burst) const;

  uint64_t originUs_ = 0;
  uint64_t next_ = 1;  // number of the next burst
};

}  // namespace sim

#endif
