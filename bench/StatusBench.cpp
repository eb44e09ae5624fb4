// Writing the status files at one reading, as the program does every 2 s:
// the two texts, then the whole write (both texts and both replacements,
// each a temporary file renamed over the old one), and the same with the
// node exporter's link to the file. The folder is a temporary one beside
// the working directory, so that it is on the disk the data folder is on
// (run it from the build folder), not a tmpfs.
//
//   build/bench/bench_status
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "outputs/StatusFiles.h"

namespace {

outputs::Status TwoSensors() {
  outputs::Status s;
  s.module = outputs::ModuleState::Up;
  s.setPoint = 35.0;
  s.lowLimit = -40.0;
  s.highLimit = 120.0;
  outputs::ApplyReading(
      s, QDateTime::currentDateTime(),
      {{outputs::SensorState::Reading, 34.9}, {outputs::SensorState::Reading, 34.6}});
  return s;
}

void BM_Texts(benchmark::State& state) {
  const outputs::Status s = TwoSensors();
  for (auto _ : state) {
    benchmark::DoNotOptimize(outputs::StatusJson(s));
    benchmark::DoNotOptimize(outputs::PrometheusText(s));
  }
}
BENCHMARK(BM_Texts);

void Write(benchmark::State& state, bool linked) {
  QTemporaryDir folder(QDir::current().filePath(QStringLiteral("bench-status-XXXXXX")));
  QTemporaryDir exporter(QDir::current().filePath(QStringLiteral("bench-exporter-XXXXXX")));
  outputs::StatusWriter writer(folder.path());
  outputs::Status s = TwoSensors();
  if (!writer.Write(s)) state.SkipWithError(qPrintable(writer.LastError()));
  if (linked)
    QFile::link(folder.filePath(QStringLiteral("quorvin.prom")),
                exporter.filePath(QStringLiteral("quorvin.prom")));
  double t = 20.0;
  for (auto _ : state) {
    // A new reading each time, as at a refresh.
    t = t < 40 ? t + 0.1 : 20.0;
    outputs::ApplyReading(s, QDateTime::currentDateTime(), {{outputs::SensorState::Reading, t}});
    if (!writer.Write(s)) state.SkipWithError(qPrintable(writer.LastError()));
  }
}

void BM_WriteBothFiles(benchmark::State& state) {
  Write(state, false);
}
BENCHMARK(BM_WriteBothFiles);

void BM_WriteBothFilesLinked(benchmark::State& state) {
  Write(state, true);
}
BENCHMARK(BM_WriteBothFilesLinked);

}  // namespace

BENCHMARK_MAIN();
