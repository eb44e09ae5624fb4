// The simulated module's USB bridge as the driver's calls find it: plugged
// in or not, the USB port it is in, the one handle open on it, the unplug and replug a behaviour
// schedules ("unplug=S", "replug=S", counted from the first open), and the
// handle that was open when the bridge went, which opens it again by itself
// once the bridge is back. Handles are numbers here, from 1; the module
// turns them into the driver's handles. Not thread-safe: the module calls
// it under its lock.
#ifndef QUORVIN_D2XX_SIM_BRIDGE_H
#define QUORVIN_D2XX_SIM_BRIDGE_H

#include <cstdint>
#include <optional>
#include <string>

#include "d2xx/sim/Behaviour.h"
#include "link/D2XX4XE.h"

namespace sim {

class Bridge {
 public:
  explicit Bridge(const Behaviour& behaviour) : behaviour_(behaviour) {}

  bool Present() const { return present_; }
  bool IsOpen() const { return open_; }
  // The number of the handle open now; 0 when none is.
  uint64_t LiveHandle() const { return liveHandle_; }
  // When the open that is going on started.
  uint64_t OpenedAtUs() const { return openedAtUs_; }

  // Catches up with the scheduled unplug and replug at nowUs. True when the
  // bridge went out in this call: what was on the wire went with it.
  bool Advance(uint64_t nowUs);
  // When the scheduled unplug comes; nothing when none is to come.
  std::optional<uint64_t> PendingUnplugUs() const;

  // The USB port path the bridge is in now (or was last in, while out).
  const std::string& Port() const { return port_; }
  // The numbers given out so far: a handle's number is at most this.
  uint64_t HandlesIssued() const { return handlesIssued_; }

  // Opens a new handle at nowUs, when present and not open (the caller
  // checks); returns its number. `first` tells whether the bridge was never
  // opened before. `byPort`: the handle was opened by port path, and takes
  // the bridge back after an unplug only in that port.
  uint64_t Open(uint64_t nowUs, bool* first, bool byPort = false);

  // The status of a call on handle `number` (0 or beyond the handles given
  // out: not one of ours) at nowUs. The handle that was open when the
  // bridge went opens it again once the bridge is back, looking at most once
  // every look interval of the driver contract; `reopened` then says so (the
  // wire starts empty, the settings stay).
  FT_STATUS Check(uint64_t number, uint64_t nowUs, bool* reopened);

  // The bridge taken out at atUs, and put back.
  void PullOut(uint64_t atUs);
  void PlugIn() { present_ = true; }
  // Put back into another port.
  void PlugInto(const std::string& port) {
    port_ = port;
    present_ = true;
  }

 private:
  const Behaviour behaviour_;
  bool present_ = !behaviour_.absent;
  std::string port_ = PortPathOf(behaviour_);
  std::string livePort_;  // the port a handle opened by port path holds to
  bool open_ = false;
  uint64_t liveHandle_ = 0;
  uint64_t handlesIssued_ = 0;
  uint64_t openedAtUs_ = 0;
  bool everOpened_ = false;
  uint64_t firstOpenUs_ = 0;
  bool autoUnplugDone_ = false;
  bool autoReplugDone_ = false;
  uint64_t unpluggedAtUs_ = 0;
  uint64_t lostHandle_ = 0;  // the handle that was open when the bridge went
  uint64_t lastLookUs_ = 0;  // when lostHandle_ last looked for the bridge
};

}  // namespace sim

#endif
