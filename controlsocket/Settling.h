// Whether a module's temperature has settled at a set point: sensor 1's
// whole readings within ±band of the set point for a hold time without a
// break. One object per wait, fed the readings as they come, on a
// millisecond tick the caller gives (the message loop's, or a test's).
//
// A break restarts the count: a whole reading outside the band, a reading
// that is not whole (held, no reply, an open sensor), or the module lost.
// The count starts at the first whole reading inside the band after a
// break, and the wait is settled at the first whole reading inside the
// band that comes a hold time or more after it: the hold is seen whole,
// never assumed between readings. Pure logic: no clock, no thread.
#ifndef QUORVIN_CONTROLSOCKET_SETTLING_H
#define QUORVIN_CONTROLSOCKET_SETTLING_H

#include <QString>
#include <cstdint>
#include <optional>

#include "controlsocket/Protocol.h"

namespace controlsocket {

class Settling {
 public:
  // Waits for `setPointC` by `rule`, from `startTick` (ms).
  Settling(double setPointC, const SettleRule& rule, uint32_t startTick);

  // Sensor 1's reading at `tick`: its value when the reading was whole,
  // else none. Returns whether the wait is settled (from this reading on).
  bool Reading(std::optional<double> wholeC, uint32_t tick);
  // The module was lost: the count starts again.
  void Lost();

  bool Settled() const { return settled_; }
  double SetPointC() const { return setPointC_; }
  // The last whole reading, if any came.
  std::optional<double> LastReadingC() const { return lastC_; }
  // From the start to the reading that settled it, in ms; 0 before.
  uint32_t SettledAfterMs() const { return settledAfterMs_; }
  // Why it has not settled, one clause for a person ("the last reading,
  // 29.1 °C, is outside 30 ± 0.2 °C"), as of `tick`.
  QString WhyNotSettled(uint32_t tick) const;

 private:
  double setPointC_;
  SettleRule rule_;
  uint32_t startTick_;
  std::optional<uint32_t> inBandSince_;  // the count's start, none while broken
  std::optional<double> lastC_;
  bool lastWhole_ = false;  // whether the last reading was whole
  bool anyReading_ = false;
  bool lost_ = false;
  bool settled_ = false;
  uint32_t settledAfterMs_ = 0;
};

}  // namespace controlsocket

#endif
