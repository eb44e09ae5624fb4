/*
 * Makes the "garbage" bursts. Each burst's time and bytes depend only on the origin and the
 * burst's number, passed through Mix. next_ only moves forward, so each burst is put on the wire
 * at most once.
 */
#include "d2xx/sim/Noise.h"

#include <string>

#include "d2xx/sim/Regulator.h"

namespace sim {
namespace {

constexpr uint64_t kEveryUs = 7'000'000;
constexpr uint64_t kJitterUs = 2'000'000;  // each burst lands within +-2 s of its slot
constexpr size_t kBytes = 3;

}  // namespace

uint64_t NoiseBursts::AtUs(uint64_t burst) const {
  // Burst 1 with origin 0 lands between 5 s and 9 s.
  return originUs_ + burst * kEveryUs - kJitterUs + Mix(burst * 2 + 1) % (2 * kJitterUs + 1);
}

void NoiseBursts::SkipBefore(uint64_t fromUs) {
  while (AtUs(next_) < fromUs) ++next_;
}

void NoiseBursts::ScheduleUntil(uint64_t untilUs, RxQueue& rx) {
  for (; AtUs(next_) <= untilUs; ++next_) {
    std::string noise;
    for (size_t i = 0; i < kBytes; ++i) {
      // The byte seeds are all even and the time seeds are all odd, so bytes never reuse a time's
      // Mix value.
      noise += static_cast<char>(Mix(next_ * 2 + 2 + i * 0x10000) & 0xFF);
    }
    rx.Schedule(noise, AtUs(next_), kByteMs);
  }
}

}  // namespace sim
