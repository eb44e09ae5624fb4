/*
 * Routes the driver's calls over the modules of the bench, one module per bridge. Listing and
 * opening ask each module in turn and stop at the first answer other than FT_DEVICE_NOT_FOUND. A
 * listing by index counts the bridges plugged in, in the order given, and hands the call to the
 * module whose bridge holds that index. A call on a handle goes to the module that owns it, found
 * by asking each. The bench keeps only the modules and changes nothing after it is made.
 */
#include "d2xx/sim/Bench.h"

#include "d2xx/Contract.h"

namespace sim {

using d2xx::contract::Listing;

// The modules are made in the order of the behaviours, and listing counts them in that order.
Bench::Bench(const std::vector<Behaviour>& bridges, TimeSource& time) {
  for (const Behaviour& b : bridges) modules_.push_back(std::make_unique<Module>(b, time));
}

Module* Bench::Owner(FT_HANDLE h) const {
  // A null handle belongs to no module, so no module is asked about it.
  if (h == nullptr) return nullptr;
  for (const auto& m : modules_)
    if (m->Owns(h)) return m.get();
  return nullptr;
}

FT_STATUS Bench::ListDevices(void* pArg1, void* pArg2, uint32_t flags) {
  const Listing form = d2xx::contract::ListingOf(pArg1, pArg2, flags);
  // A form the contract does not accept is refused before any module sees the call.
  if (form == Listing::kInvalid) return FT_INVALID_PARAMETER;
  // By node or by port path, each module looks only for its own bridge, so when two bridges match,
  // the one given earlier answers.
  if (form == Listing::kNode || form == Listing::kNodeByPort) {
    for (const auto& m : modules_) {
      const FT_STATUS status = m->ListDevices(pArg1, pArg2, flags);
      if (status != FT_DEVICE_NOT_FOUND) return status;
    }
    return FT_DEVICE_NOT_FOUND;
  }
  // Each module counts its own bridge: 1 when it is plugged in.
  uint32_t total = 0;
  const uintptr_t index = d2xx::contract::IndexOf(pArg1);
  for (const auto& m : modules_) {
    uint32_t present = 0;
    // Each module counts 0 or 1. A module that fails the count ends the whole listing with its
    // status.
    if (const FT_STATUS status = m->ListDevices(&present, nullptr, FT_LIST_NUMBER_ONLY))
      return status;
    // The first plugged-in bridge whose running total equals the index answers it. With bridges
    // out, in and in, index 1 goes to the third: the first adds 0, the second is seen at total 0
    // and lifts it to 1, and the third matches.
    if (form != Listing::kCount && present != 0 && total == index)
      return m->ListDevices(nullptr, pArg2, flags);
    total += present;
  }
  // An index at or past the number plugged in finds nothing, as does any form other than a count
  // that got this far.
  if (form != Listing::kCount) return FT_DEVICE_NOT_FOUND;
  *static_cast<uint32_t*>(pArg1) = total;
  return FT_OK;
}

FT_STATUS Bench::OpenEx(void* pArg1, uint32_t flags, FT_HANDLE* pHandle) {
  if (!d2xx::contract::OpenTargetOf(pArg1, flags, pHandle).Valid()) return FT_INVALID_PARAMETER;
  // The first bridge the open names answers it, whatever it answers.
  for (const auto& m : modules_) {
    const FT_STATUS status = m->OpenEx(pArg1, flags, pHandle);
    // A bridge that names the open but is already open returns FT_DEVICE_IN_USE here, so no later
    // bridge with the same serial number is tried.
    if (status != FT_DEVICE_NOT_FOUND) return status;
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Bench::SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
  Module* m = Owner(h);
  // A handle no module owns is FT_INVALID_HANDLE, and no module sees the call.
  return m != nullptr ? m->SetFlowControl(h, flow, xon, xoff) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                        uint8_t parity) {
  Module* m = Owner(h);
  return m != nullptr ? m->SetDataCharacteristics(h, wordLength, stopBits, parity)
                      : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::SetBaudRate(FT_HANDLE h, uint32_t baud) {
  Module* m = Owner(h);
  return m != nullptr ? m->SetBaudRate(h, baud) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::Purge(FT_HANDLE h, uint32_t mask) {
  Module* m = Owner(h);
  return m != nullptr ? m->Purge(h, mask) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  Module* m = Owner(h);
  return m != nullptr ? m->SetTimeouts(h, readMs, writeMs) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) {
  Module* m = Owner(h);
  return m != nullptr ? m->GetQueueStatus(h, rxBytes) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::Write(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* written) {
  // The count is cleared before the owner is looked up, so a refused handle still leaves zero
  // written.
  d2xx::contract::ClearCount(written);
  Module* m = Owner(h);
  return m != nullptr ? m->Write(h, buffer, count, written) : FT_STATUS{FT_INVALID_HANDLE};
}

FT_STATUS Bench::Read(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* returned) {
  // Cleared first for the same reason: a refused handle reads nothing.
  d2xx::contract::ClearCount(returned);
  Module* m = Owner(h);
  return m != nullptr ? m->Read(h, buffer, count, returned) : FT_STATUS{FT_INVALID_HANDLE};
}

}  // namespace sim
