/*
 * Holds the bytes on their way to the reader, each stamped with the moment it arrives and kept
 * sorted by that moment. Schedule spaces a reply's bytes by the byte time, Arrived counts those
 * already due, and Take and Drop remove from the front.
 */
#include "d2xx/sim/RxQueue.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// The bridge's receive buffer.
constexpr size_t kRxCapacity = 65536;

}  // namespace

uint64_t UsFromMs(double ms) {
  // Zero or negative times become 0. Others round to the nearest microsecond: 1.04 ms is 1040 us.
  return ms <= 0 ? 0 : static_cast<uint64_t>(std::llround(ms * 1e3));
}

uint64_t UsFromS(double s) {
  return s <= 0 ? 0 : static_cast<uint64_t>(std::llround(s * 1e6));
}

void RxQueue::Schedule(const std::string& bytes, uint64_t firstUs, double perByteMs) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Once the buffer is full, the rest of the string is lost.
    if (bytes_.size() >= kRxCapacity) return;
    const uint64_t atUs = firstUs + UsFromMs(static_cast<double>(i) * perByteMs);
    // upper_bound puts a byte after the bytes due at the same moment, so bytes scheduled for one
    // instant keep the order they were scheduled in.
    const auto pos = std::upper_bound(bytes_.begin(), bytes_.end(), atUs,
                                      [](uint64_t t, const Byte& b) { return t < b.atUs; });
    bytes_.insert(pos, Byte{atUs, bytes[i]});
  }
}

size_t RxQueue::Arrived(uint64_t nowUs) const {
  return static_cast<size_t>(
      std::upper_bound(bytes_.begin(), bytes_.end(), nowUs,
                       [](uint64_t t, const Byte& b) { return t < b.atUs; }) -
      bytes_.begin());
}

void RxQueue::Take(size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) out[i] = bytes_[i].byte;
  Drop(n);
}

void RxQueue::Drop(size_t n) {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(n));
}

}  // namespace sim
