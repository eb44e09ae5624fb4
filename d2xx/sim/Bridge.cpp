/*
 * Tracks the bridge's plug state and its handle numbers as the module's calls move time forward.
 * Open gives out numbers from 1. PullOut keeps the handle open at that moment as the lost handle.
 * Check lets that lost handle take the bridge back once the bridge is present again. Advance
 * applies the scheduled unplug and replug, both timed from the first open.
 */
#include "d2xx/sim/Bridge.h"

#include "d2xx/Contract.h"
#include "d2xx/sim/RxQueue.h"

namespace sim {
namespace {

constexpr uint64_t kLookIntervalUs = d2xx::contract::kLookIntervalMs * 1000;

}  // namespace

std::optional<uint64_t> Bridge::PendingUnplugUs() const {
  // There is no unplug before the first open, since it counts from that open, and only one unplug
  // happens.
  if (behaviour_.unplugAfterS < 0 || !everOpened_ || autoUnplugDone_) return std::nullopt;
  return firstOpenUs_ + UsFromS(behaviour_.unplugAfterS);
}

bool Bridge::Advance(uint64_t nowUs) {
  bool pulled = false;
  if (const auto at = PendingUnplugUs(); at && nowUs >= *at) {
    // The unplug is dated when it was due, not nowUs. With unplug=5 and replug=2 and a first open
    // at 0, an Advance at 9 s pulls the bridge at 5 s and puts it back in the same call, because 9
    // >= 5 + 2.
    PullOut(*at);
    autoUnplugDone_ = true;
    pulled = true;
  }
  if (autoUnplugDone_ && !autoReplugDone_ && behaviour_.replugAfterS >= 0 &&
      nowUs >= unpluggedAtUs_ + UsFromS(behaviour_.replugAfterS)) {
    present_ = true;
    // Coming back does not reopen anything. The lost handle does that in Check.
    if (behaviour_.replugPort) port_ = *behaviour_.replugPort;
    autoReplugDone_ = true;
  }
  return pulled;
}

uint64_t Bridge::Open(uint64_t nowUs, bool* first, bool byPort) {
  open_ = true;
  livePort_ = byPort ? port_ : std::string();
  lostHandle_ = 0;  // a handle of its own replaces the one that was lost
  // Numbers are never reused, so a handle from an earlier open is never taken for this one.
  liveHandle_ = ++handlesIssued_;
  openedAtUs_ = nowUs;
  *first = !everOpened_;
  if (!everOpened_) {
    everOpened_ = true;
    firstOpenUs_ = nowUs;
  }
  return liveHandle_;
}

FT_STATUS Bridge::Check(uint64_t number, uint64_t nowUs, bool* reopened) {
  *reopened = false;
  if (number == 0 || number > handlesIssued_) return FT_INVALID_HANDLE;
  if (open_ && number == liveHandle_) return FT_OK;
  // Any other handle this bridge gave out was ours once, so it gets FT_IO_ERROR, not
  // FT_INVALID_HANDLE.
  if (open_ || lostHandle_ == 0 || number != lostHandle_) return FT_IO_ERROR;
  if (nowUs - lastLookUs_ < kLookIntervalUs) return FT_IO_ERROR;
  lastLookUs_ = nowUs;
  if (!present_) return FT_IO_ERROR;
  // Opened by port path: the bridge in another port is not the one asked for.
  if (!livePort_.empty() && livePort_ != port_) return FT_IO_ERROR;
  open_ = true;
  liveHandle_ = lostHandle_;
  lostHandle_ = 0;
  *reopened = true;
  return FT_OK;
}

void Bridge::PullOut(uint64_t atUs) {
  if (open_) lostHandle_ = liveHandle_;
  // The first look for the lost handle comes a full look interval after the unplug.
  lastLookUs_ = atUs;
  present_ = false;
  open_ = false;
  liveHandle_ = 0;
  unpluggedAtUs_ = atUs;
}

}  // namespace sim
