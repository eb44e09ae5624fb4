// The module of this process, as the driver library serves it, on the
// system's monotonic clock.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d2xx/sim/Bench.h"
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

Bench& ProcessBench() {
  // Never destroyed, like the clock: a call from an exit handler still finds
  // the bridges. The transcripts are flushed line by line, so nothing is lost.
  static Bench* const bench = [] {
    const char* setting = std::getenv("QUORVIN_SIM");
    std::vector<std::string> warnings;
    const std::vector<Behaviour> bridges = ParseBridges(setting ? setting : "", &warnings);
    for (const std::string& word : warnings) {
      std::fprintf(stderr, "quorvin-sim: ignoring unknown setting '%s'\n", word.c_str());
    }
    auto* b = new Bench(bridges, RealTime());
    const char* path = std::getenv("QUORVIN_SIM_TRANSCRIPT");
    for (size_t i = 0; i < b->Size(); ++i) {
      Module& m = b->At(i);
      // A module that runs for days keeps no frames in memory; the file
      // below is the transcript people read.
      m.KeepTranscript(false);
      if (path == nullptr || *path == '\0') continue;
      const std::string file =
          b->Size() == 1 ? std::string(path) : std::string(path) + "." + m.PortPath();
      if (!m.WriteTranscriptTo(file)) {
        std::fprintf(stderr, "quorvin-sim: cannot write the transcript to '%s': %s\n", file.c_str(),
                     std::strerror(errno));
      }
    }
    return b;
  }();
  return *bench;
}

}  // namespace sim
