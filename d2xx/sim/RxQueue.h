// The simulated bridge's receive queue: the bytes the module sends, each
// with the time it reaches the bridge, in order of arrival. A byte is in
// the queue from the moment it is sent; a call sees those whose time has
// come.
#ifndef QUORVIN_D2XX_SIM_RXQUEUE_H
#define QUORVIN_D2XX_SIM_RXQUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace sim {

class RxQueue {
 public:
  // Puts `bytes` on the way: the first reaches the bridge at firstUs, the
  // next every perByteMs after it. What comes beyond the bridge's buffer
  // (64 KiB, as on the chip) while nobody reads is lost.
  void Schedule(const std::string& bytes, uint64_t firstUs, double perByteMs);
  // The bytes that have arrived by nowUs.
  size_t Arrived(uint64_t nowUs) const;
  // All bytes, arrived or on the way.
  size_t Size() const { return bytes_.size(); }
  // When byte i (from 0, in order of arrival) reaches the bridge.
  uint64_t ArrivalUs(size_t i) const { return bytes_[i].atUs; }
  // Copies the first n bytes to `out` and takes them off the queue.
  void Take(size_t n, char* out);
  // Takes the first n bytes off the queue.
  void Drop(size_t n);
  void Clear() { bytes_.clear(); }

 private:
  struct Byte {
    uint64_t atUs;
    char byte;
  };
  std::deque<Byte> bytes_;
};

// Microseconds of a time in milliseconds (seconds), 0 for one below zero.
uint64_t UsFromMs(double ms);
uint64_t UsFromS(double s);

}  // namespace sim

#endif
