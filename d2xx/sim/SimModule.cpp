// The simulated controller module. Everything is worked out from the time of
// each call: bytes that the module sends are kept with the time they reach the
// bridge, and a call sees those whose time has come.
#include "d2xx/sim/SimModule.h"

#include "d2xx/Contract.h"

#include "d2xx/sim/Bridge.h"
#include "d2xx/sim/Noise.h"
#include "d2xx/sim/RxQueue.h"
#include "d2xx/sim/Transcript.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sim {
namespace {

using d2xx::contract::Listing;

constexpr char kCR = '\r';

// The controller's line buffer: a line that never ends keeps only its tail.
constexpr size_t kLineCapacity = 256;

}  // namespace

struct Module::State {
  State(Behaviour b, TimeSource& t) : behaviour(b), time(t), bridge(b), regulator(b, t.NowUs()) {}

  const Behaviour behaviour;
  TimeSource& time;
  // Recursive: a test's Responder runs under the lock and may call Inject.
  mutable std::recursive_mutex mutex;

  // The bridge and the settings the program gave it.
  Bridge bridge;
  uint32_t baudRate = 0;
  uint8_t wordLength = 8, stopBits = 0, parity = 0;
  uint16_t flowControl = 0;
  uint8_t xon = 0x11, xoff = 0x13;
  uint32_t readTimeoutMs = 0, writeTimeoutMs = 0;

  RxQueue rx;               // the wire towards the program
  uint64_t txFreeAtUs = 0;  // the module's transmitter sends one reply at a time
  NoiseBursts noise;        // with "garbage"

  // The regulator behind the bridge.
  Regulator regulator;
  std::string line;
  std::vector<Frame> transcript;
  bool keepTranscript = true;
  Responder responder;
  TranscriptFile transcriptFile;
  // Handles are addresses inside this object: never null, and one module's
  // handle is unknown to another.
  uintptr_t HandleBase() const { return reinterpret_cast<uintptr_t>(this); }
  FT_HANDLE HandleOf(uint64_t n) const { return reinterpret_cast<FT_HANDLE>(HandleBase() + n); }

  // The time of a call on h, caught up with the bridge, in `nowUs`, and the
  // call's status on h at that time.
  FT_STATUS Enter(FT_HANDLE h, uint64_t& nowUs) {
    nowUs = time.NowUs();
    Advance(nowUs);
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    bool reopened = false;
    const FT_STATUS status =
        bridge.Check(v > HandleBase() ? v - HandleBase() : 0, nowUs, &reopened);
    if (reopened) {
      ClearWire();
      noise.SkipBefore(nowUs);
    }
    return status;
  }

  // Whether the bridge is there with this serial number.
  bool IsOurs(const char* serial) const {
    return IsOurs(d2xx::contract::OpenTarget{serial, nullptr});
  }
  // Whether the bridge is there, with the serial number and in the port the
  // target names.
  bool IsOurs(const d2xx::contract::OpenTarget& target) const {
    // Compares the terminating zero too, and reads no further than that.
    const auto same = [](const char* want, const char* have) {
      return want == nullptr || std::strncmp(want, have, std::strlen(have) + 1) == 0;
    };
    return bridge.Present() && target.Valid() && same(target.serial, SerialNumberOf(behaviour)) &&
           same(target.port, bridge.Port().c_str());
  }

  // Nothing on its way either way: what was in flight went with the bridge.
  void ClearWire() {
    rx.Clear();
    line.clear();
    txFreeAtUs = 0;
  }

  void PullOut(uint64_t atUs) {
    bridge.PullOut(atUs);
    ClearWire();
  }

  // Catches up with the scheduled unplug and replug.
  void Advance(uint64_t nowUs) {
    if (bridge.Advance(nowUs)) ClearWire();
  }

  // Puts the noise bursts up to `untilUs` on the wire. Bursts while nobody
  // holds the bridge open are never seen.
  void ScheduleGarbage(uint64_t untilUs) {
    if (!behaviour.garbage || !bridge.IsOpen()) return;
    noise.SkipBefore(bridge.OpenedAtUs());
    noise.ScheduleUntil(untilUs, rx);
  }

  void Receive(const std::string& frame, uint64_t nowUs) {
    if (keepTranscript) transcript.push_back(Frame{nowUs, frame});
    transcriptFile.Write((nowUs - std::min(nowUs, bridge.OpenedAtUs())) / 1000, frame);
    const std::string own = regulator.Answer(frame.substr(0, frame.size() - 1), nowUs);
    if (responder) {
      if (std::optional<Reply> reply = responder(frame)) {
        rx.Schedule(reply->bytes, nowUs + UsFromMs(reply->firstByteMs), reply->perByteMs);
        return;
      }
    }
    if (own.empty()) return;
    const double perByteMs = regulator.ByteMs();
    const uint64_t first = std::max(nowUs + UsFromMs(kReplyDelayMs), txFreeAtUs);
    rx.Schedule(own, first, perByteMs);
    txFreeAtUs = first + UsFromMs(static_cast<double>(own.size()) * perByteMs);
  }
};

Module::Module(Behaviour behaviour, TimeSource& time)
    : s_(std::make_unique<State>(behaviour, time)) {}

Module::~Module() = default;

FT_STATUS Module::ListDevices(void* pArg1, void* pArg2, uint32_t flags) {
  std::lock_guard lock(s_->mutex);
  s_->Advance(s_->time.NowUs());
  const Listing form = d2xx::contract::ListingOf(pArg1, pArg2, flags);
  if (form == Listing::kInvalid) return FT_INVALID_PARAMETER;
  if (form == Listing::kCount) {
    *static_cast<uint32_t*>(pArg1) = s_->bridge.Present() ? 1 : 0;
    return FT_OK;
  }
  if (form == Listing::kNode || form == Listing::kNodeByPort) {
    const char* key = static_cast<const char*>(pArg1);
    const bool ours = form == Listing::kNode ? s_->IsOurs(key)
                                             : s_->IsOurs(d2xx::contract::OpenTarget{nullptr, key});
    if (!ours) return FT_DEVICE_NOT_FOUND;
    auto* node = static_cast<FT_DEVICE_NODE*>(pArg2);
    d2xx::contract::CopyText(NodeOf(s_->behaviour), node->node, sizeof node->node);
    d2xx::contract::CopyText(NodeGroupOf(s_->behaviour), node->group, sizeof node->group);
    return FT_OK;
  }
  if (!s_->bridge.Present() || d2xx::contract::IndexOf(pArg1) != 0) return FT_DEVICE_NOT_FOUND;
  const char* text = form == Listing::kSerialNumber ? SerialNumberOf(s_->behaviour)
                     : form == Listing::kPortPath   ? s_->bridge.Port().c_str()
                                                    : DescriptionOf(s_->behaviour);
  d2xx::contract::CopyText(text, static_cast<char*>(pArg2), FT_DESCRIPTION_MAX);
  return FT_OK;
}

FT_STATUS Module::OpenEx(void* pArg1, uint32_t flags, FT_HANDLE* pHandle) {
  std::lock_guard lock(s_->mutex);
  const uint64_t now = s_->time.NowUs();
  s_->Advance(now);
  const d2xx::contract::OpenTarget target = d2xx::contract::OpenTargetOf(pArg1, flags, pHandle);
  if (!target.Valid()) return FT_INVALID_PARAMETER;
  if (!s_->IsOurs(target)) return FT_DEVICE_NOT_FOUND;
  if (s_->behaviour.denied) return FT_DEVICE_ACCESS_DENIED;
  if (s_->behaviour.busy || s_->bridge.IsOpen()) return FT_DEVICE_IN_USE;
  bool first = false;
  const uint64_t handle = s_->bridge.Open(now, &first, target.port != nullptr);
  if (first) {
    s_->noise.Start(now);
    s_->regulator.Opened(now);
  }
  s_->ClearWire();
  *pHandle = s_->HandleOf(handle);
  return FT_OK;
}

FT_STATUS Module::SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidFlowControl(flow, xon, xoff)) return FT_INVALID_PARAMETER;
  s_->flowControl = flow;
  s_->xon = xon;
  s_->xoff = xoff;
  return FT_OK;
}

FT_STATUS Module::SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                         uint8_t parity) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidDataCharacteristics(wordLength, stopBits, parity))
    return FT_INVALID_PARAMETER;
  s_->wordLength = wordLength;
  s_->stopBits = stopBits;
  s_->parity = parity;
  return FT_OK;
}

FT_STATUS Module::SetBaudRate(FT_HANDLE h, uint32_t baud) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidBaudRate(baud)) return FT_INVALID_PARAMETER;
  s_->baudRate = baud;
  return FT_OK;
}

FT_STATUS Module::Purge(FT_HANDLE h, uint32_t mask) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidPurgeMask(mask)) return FT_INVALID_PARAMETER;
  if (mask & FT_PURGE_RX) {
    // What is in the chip goes; what is still on the wire arrives later.
    s_->ScheduleGarbage(now);
    s_->rx.Drop(s_->rx.Arrived(now));
  }
  // Writes reach the module at once, so the transmit queue is always empty.
  return FT_OK;
}

FT_STATUS Module::SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  s_->readTimeoutMs = readMs;
  s_->writeTimeoutMs = writeMs;
  return FT_OK;
}

FT_STATUS Module::GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) {
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!rxBytes) return FT_INVALID_PARAMETER;
  s_->ScheduleGarbage(now);
  *rxBytes = static_cast<uint32_t>(s_->rx.Arrived(now));
  return FT_OK;
}

FT_STATUS Module::Write(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* written) {
  d2xx::contract::ClearCount(written);
  std::lock_guard lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidTransfer(buffer, count, written)) return FT_INVALID_PARAMETER;
  s_->ScheduleGarbage(now);
  const char* bytes = static_cast<const char*>(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    s_->line.push_back(bytes[i]);
    if (bytes[i] == kCR) {
      std::string frame;
      frame.swap(s_->line);
      s_->Receive(frame, now);
    } else if (s_->line.size() > kLineCapacity) {
      s_->line.erase(0, s_->line.size() - kLineCapacity);
    }
  }
  *written = count;
  return FT_OK;
}

FT_STATUS Module::Read(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* returned) {
  d2xx::contract::ClearCount(returned);
  std::unique_lock lock(s_->mutex);
  uint64_t now;
  if (const FT_STATUS st = s_->Enter(h, now)) return st;
  if (!d2xx::contract::ValidTransfer(buffer, count, returned)) return FT_INVALID_PARAMETER;

  const bool forever = s_->readTimeoutMs == 0;
  const uint64_t deadline = now + static_cast<uint64_t>(s_->readTimeoutMs) * 1000u;
  for (;;) {
    s_->ScheduleGarbage(forever ? now : deadline);
    const size_t arrived = s_->rx.Arrived(now);
    if (arrived >= count || (!forever && now >= deadline)) break;
    uint64_t wake;
    if (s_->rx.Size() >= count) {
      wake = s_->rx.ArrivalUs(count - 1);
    } else if (!forever) {
      wake = deadline;
    } else if (arrived < s_->rx.Size()) {
      // Waiting for ever for bytes that will never come would hang the
      // caller: wait for what is on its way, then hand over what there is.
      wake = s_->rx.ArrivalUs(s_->rx.Size() - 1);
    } else {
      break;
    }
    if (!forever) wake = std::min(wake, deadline);
    if (const auto unplug = s_->bridge.PendingUnplugUs()) wake = std::min(wake, *unplug);

    // Another thread may purge or write meanwhile; everything is looked at
    // afresh after the sleep.
    lock.unlock();
    s_->time.SleepUntilUs(wake);
    lock.lock();
    if (const FT_STATUS st = s_->Enter(h, now)) return st;
  }

  const size_t n = std::min<size_t>(count, s_->rx.Arrived(now));
  s_->rx.Take(n, static_cast<char*>(buffer));
  *returned = static_cast<uint32_t>(n);
  return FT_OK;
}

const std::vector<Module::Frame>& Module::Transcript() const {
  return s_->transcript;
}

void Module::SetResponder(Responder responder) {
  std::lock_guard lock(s_->mutex);
  s_->responder = std::move(responder);
}

void Module::Inject(const std::string& bytes, uint64_t atUs, double perByteMs) {
  std::lock_guard lock(s_->mutex);
  s_->rx.Schedule(bytes, atUs, perByteMs);
}

void Module::Unplug() {
  std::lock_guard lock(s_->mutex);
  s_->PullOut(s_->time.NowUs());
}

void Module::Replug() {
  std::lock_guard lock(s_->mutex);
  s_->bridge.PlugIn();
}

void Module::Replug(const std::string& port) {
  std::lock_guard lock(s_->mutex);
  s_->bridge.PlugInto(port);
}

bool Module::Owns(FT_HANDLE h) const {
  std::lock_guard lock(s_->mutex);
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  return v > s_->HandleBase() && v - s_->HandleBase() <= s_->bridge.HandlesIssued();
}

std::string Module::PortPath() const {
  std::lock_guard lock(s_->mutex);
  return s_->bridge.Port();
}

double Module::Temperature(int sensor) const {
  std::lock_guard lock(s_->mutex);
  return s_->regulator.Temperature(sensor, s_->time.NowUs());
}

double Module::SetPoint() const {
  std::lock_guard lock(s_->mutex);
  return s_->regulator.SetPoint();
}

bool Module::IsOpen() const {
  std::lock_guard lock(s_->mutex);
  s_->Advance(s_->time.NowUs());
  return s_->bridge.IsOpen();
}

uint32_t Module::BaudRate() const {
  std::lock_guard lock(s_->mutex);
  return s_->baudRate;
}

bool Module::IsControlling() const {
  std::lock_guard lock(s_->mutex);
  return s_->regulator.IsControlling();
}

void Module::KeepTranscript(bool keep) {
  std::lock_guard lock(s_->mutex);
  s_->keepTranscript = keep;
  if (!keep) std::vector<Frame>().swap(s_->transcript);
}

bool Module::WriteTranscriptTo(const std::string& path) {
  std::lock_guard lock(s_->mutex);
  return s_->transcriptFile.Open(path);
}

}  // namespace sim
