// The module of this process, as the driver library serves it, on the
// system's monotonic clock.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d2xx/sim/SimModule.h"

namespace sim {
namespace {

class MonotonicClock final : public TimeSource {
 public:
  uint64_t NowUs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  }
  void SleepUntilUs(uint64_t whenUs) override {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whenUs / 1'000'000u);
    ts.tv_nsec = static_cast<long>(whenUs % 1'000'000u) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

}  // namespace

TimeSource& RealTime() {
  // Never destroyed: the program's own exit handlers may still call the driver.
  static MonotonicClock* const clock = new MonotonicClock;
  return *clock;
}

Module& ProcessModule() {
  // Never destroyed, like the clock: a call from an exit handler still finds
  // a module. The transcript is flushed line by line, so nothing is lost.
  static Module* const module = [] {
    const char* setting = std::getenv("QUORVIN_SIM");
    std::vector<std::string> warnings;
    const Behaviour behaviour = ParseBehaviour(setting ? setting : "", &warnings);
    for (const std::string& word : warnings) {
      std::fprintf(stderr, "quorvin-sim: ignoring unknown setting '%s'\n", word.c_str());
    }
    auto* m = new Module(behaviour, RealTime());
    // A module that runs for days keeps no frames in memory; the file below
    // is the transcript people read.
    m->KeepTranscript(false);
    if (const char* path = std::getenv("QUORVIN_SIM_TRANSCRIPT"); path && *path) {
      if (!m->WriteTranscriptTo(path)) {
        std::fprintf(stderr, "quorvin-sim: cannot write the transcript to '%s': %s\n", path,
                     std::strerror(errno));
      }
    }
    return m;
  }();
  return *module;
}

}  // namespace sim
