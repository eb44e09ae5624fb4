// The simulated temperature controller module: a USB bridge with the
// controller behind it, answering the controller's frames with the timing of
// the real thing (a reply starts about 20 ms after the frame's carriage return
// and comes at 9600 baud, about 1.04 ms a byte).
//
// Module implements the ten driver functions' semantics (link/D2XX4XE.h) over
// a time source, so that the shared library (real time) and the tests (a
// clock they drive) run the same model. Nothing here starts a thread: the
// receive queue is worked out from the time at each call.
#ifndef QUORVIN_D2XX_SIM_SIMMODULE_H
#define QUORVIN_D2XX_SIM_SIMMODULE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d2xx/Driver.h"
#include "d2xx/sim/Behaviour.h"
#include "d2xx/sim/Regulator.h"
#include "link/D2XX4XE.h"

namespace sim {

// The time the module lives in, in microseconds from any fixed origin.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t NowUs() = 0;
  // A blocking driver call waits here; returns with NowUs() >= whenUs.
  virtual void SleepUntilUs(uint64_t whenUs) = 0;
};

// The monotonic clock of the system, with real sleeps.
TimeSource& RealTime();

// A reply that a test puts in place of the module's own.
struct Reply {
  std::string bytes;        // empty: no reply at all
  double firstByteMs = 20;  // after the frame's carriage return
  double perByteMs = 1.04;
};

class Module final : public d2xx::Driver {
 public:
  Module(Behaviour behaviour, TimeSource& time);
  ~Module() override;

  // The ten driver functions (link/D2XX4XE.h), for the one device.
  FT_STATUS ListDevices(void* pArg1, void* pArg2, uint32_t flags) override;
  FT_STATUS OpenEx(void* pArg1, uint32_t flags, FT_HANDLE* pHandle) override;
  FT_STATUS SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) override;
  FT_STATUS SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                   uint8_t parity) override;
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t baud) override;
  FT_STATUS Purge(FT_HANDLE h, uint32_t mask) override;
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) override;
  FT_STATUS GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) override;
  FT_STATUS Write(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* written) override;
  FT_STATUS Read(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* returned) override;

  // Every complete frame received (up to and including its carriage
  // return), in order, with the time its last byte arrived.
  struct Frame {
    uint64_t atUs;
    std::string bytes;
  };
  const std::vector<Frame>& Transcript() const;
  // Whether Transcript() keeps the frames (it does unless told otherwise;
  // false also forgets those kept). The driver library's module keeps none
  // in memory, so that it does not grow over days.
  void KeepTranscript(bool keep);

  // A test's say over the replies: called for every frame received; return
  // a reply to send it instead of the module's own (Reply{} for none), or
  // nothing to leave the frame to the module.
  using Responder = std::function<std::optional<Reply>(const std::string& frame)>;
  void SetResponder(Responder responder);
  // Bytes that arrive unasked, starting at `atUs`, one every perByteMs.
  void Inject(const std::string& bytes, uint64_t atUs, double perByteMs = 1.04);
  // The bridge pulled out (every call fails from now on) and put back. The
  // handle that was open stays valid: once the bridge is back, a call on it
  // opens it again (looking at most once a second, the first time a second
  // after the loss) with its settings kept and both queues empty, as
  // d2xx/serial does. A new OpenEx meanwhile takes the device instead.
  void Unplug();
  void Replug();
  // Put back into another USB port: a handle opened by port path does not
  // take it back there; one opened by serial number does.
  void Replug(const std::string& port);

  // Whether `h` is a handle this module gave out (open or lost).
  bool Owns(FT_HANDLE h) const;
  // The USB port path the bridge is in (or was last in, while out).
  std::string PortPath() const;

  // The module's state, for tests and the training example.
  double Temperature(int sensor) const;  // sensor 1 or 2, now
  double SetPoint() const;               // degrees, as the module understood the last "P01"
  bool IsOpen() const;
  uint32_t BaudRate() const;
  // False before the first "P01" and after a stop: the temperature then
  // drifts back towards the starting temperature.
  bool IsControlling() const;

  // Appends every frame received from now on to the file at `path`, one line
  // each, as "<ms since the open> <frame>" with a carriage return written as
  // \r (other control bytes as \xHH, a backslash as \\), flushed at once.
  // Returns false, with errno set, when the file cannot be opened.
  bool WriteTranscriptTo(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The bridges behind the shared library's entry points: made on first use
// from QUORVIN_SIM (one module for each bridge its sections give) with real
// time. If QUORVIN_SIM_TRANSCRIPT names a file, every frame received is
// appended to it, one line each, as "<ms> <frame>" with the carriage return
// written as \r; with several bridges each has a file of its own, the
// name followed by a dot and the bridge's port path ("frames.1-1.2").
class Bench;
Bench& ProcessBench();

}  // namespace sim

#endif
