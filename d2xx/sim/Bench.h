// Several simulated bridges, each with a module of its own, as one driver:
// what the driver library serves when QUORVIN_SIM gives several bridges
// (and, with one, exactly what that one module serves).
//
// The bridges are listed in the order they were given, those plugged in
// only. An open by serial number takes the first bridge plugged in that has
// it (FT_DEVICE_IN_USE when that one is open already, as d2xx/serial does);
// by port path, the bridge in that port; by both, the bridge in that port
// if it has that serial number. A call on a handle goes to the module that
// gave it out, and a handle no module gave out is FT_INVALID_HANDLE.
// Listing by serial number names the first bridge with it. A handle whose
// bridge went comes back only to its own bridge, as that module's rule
// says (SimModule.h): a bridge in the same port belonging to another
// module is another module, and is not taken.
//
// Threads: as Module; each module has its own lock and the bench changes
// nothing after it is made.
#ifndef QUORVIN_D2XX_SIM_BENCH_H
#define QUORVIN_D2XX_SIM_BENCH_H

#include <memory>
#include <vector>

#include "d2xx/Driver.h"
#include "d2xx/sim/Behaviour.h"
#include "d2xx/sim/SimModule.h"

namespace sim {

class Bench final : public d2xx::Driver {
 public:
  // One module for each behaviour, in that order, all on `time`.
  Bench(const std::vector<Behaviour>& bridges, TimeSource& time);

  size_t Size() const { return modules_.size(); }
  // The module of bridge i (in the order given), for tests and the library.
  Module& At(size_t i) { return *modules_.at(i); }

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

 private:
  // The module that gave out h; null when none did.
  Module* Owner(FT_HANDLE h) const;

  std::vector<std::unique_ptr<Module>> modules_;
};

}  // namespace sim

#endif
