// One refresh's reading (ReadSensors(), with one and with two sensors) against
// the simulated module in real time, on the system clock: the window
// thread's CPU time per refresh, and the time from the frame written to the
// reading shown. A waiting routine that spun would use the whole 200 ms wait
// as CPU time.
//
//   build/bench/bench_refresh
//
// QT_QPA_PLATFORM defaults to offscreen.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <memory>

#include "app/MainWindow.h"
#include "controller/Controller.h"
#include "controller/Readings.h"
#include "platform/Context.h"
#include "tests/support/TestDriver.h"

namespace {

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void Refresh(benchmark::State& state, const char* setting) {
  TestDriver::Get().Reset(sim::ParseBehaviour(setting), sim::RealTime());
  platform::SystemMessageLoop clock;
  platform::Context context(clock, QStringLiteral("Quorvin"));
  auto form = std::make_unique<app::MainWindow>(context);
  form->Panel().Controller().Connect();
  form->Panel().Controller().State().dualSensor = std::string(setting) == "dual";
  double cpuMs = 0;
  double latencyMs = 0;
  for (auto _ : state) {
    TestDriver::Get().calls.clear();
    const double cpu0 = ThreadCpuMs();
    form->Panel().Controller().ReadSensors(controller::ReadingPurpose::Refresh);
    const uint64_t shownUs = sim::RealTime().NowUs();
    cpuMs += ThreadCpuMs() - cpu0;
    for (const DriverCall& c : TestDriver::Get().calls) {
      if (c.name == "FT_Write") {
        latencyMs += (shownUs - c.atUs) / 1e3;
        break;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_refresh"] = cpuMs / n;
  // Refreshes come every 2000 ms.
  state.counters["cpu_percent_of_core"] = 100.0 * (cpuMs / n) / 2000.0;
  state.counters["frame_to_shown_ms"] = latencyMs / n;
}

void BM_RefreshOneSensor(benchmark::State& state) {
  Refresh(state, "");
}
void BM_RefreshTwoSensors(benchmark::State& state) {
  Refresh(state, "dual");
}
BENCHMARK(BM_RefreshOneSensor)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTwoSensors)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
