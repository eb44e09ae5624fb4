// What the settings and the state file cost: a Set keeping its set point
// (the state file replaced whole), and the start reading a large settings
// file, checked and merged, against Qt reading it directly.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "options/Options.h"
#include "options/SettingsFile.h"

namespace {

// A Set: the state file, with a few modules' set points, replaced whole.
void KeepASetPoint(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("quorvin/state.conf"));
  QString why;
  options::SetIniValues(path, "set_point", {{"S1111111", "42.0"}, {"S2222222", "-5.5"}}, &why);
  double celsius = 20;
  for (auto _ : state) {
    celsius += 0.1;
    if (!options::SetIniValues(path, "set_point", {{"S9040401", QString::number(celsius, 'f', 1)}},
                               &why))
      state.SkipWithError(qPrintable(why));
  }
  state.counters["file_bytes"] = static_cast<double>(QFile(path).size());
}
BENCHMARK(KeepASetPoint)->Unit(benchmark::kMicrosecond);

void ReadLargeSettingsDirectly(benchmark::State& state) {
  for (auto _ : state) {
    QSettings settings;
    benchmark::DoNotOptimize(settings.value("alarms/enabled"));
  }
}
// Once: Qt keeps a file it has read for the rest of the process.
BENCHMARK(ReadLargeSettingsDirectly)->Unit(benchmark::kMillisecond)->Iterations(1);

void ReadLargeSettingsCheckedAndMerged(benchmark::State& state) {
  for (auto _ : state) {
    options::ReadableSettings settings;
    benchmark::DoNotOptimize(settings.Store().value("alarms/enabled"));
  }
}
BENCHMARK(ReadLargeSettingsCheckedAndMerged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

// The user's settings file, 50 MB, as the only settings file, made before
// Qt first looks the folders up (it keeps them for the process).
int main(int argc, char** argv) {
  QTemporaryDir dir;
  setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath("config")), 1);
  setenv("XDG_CONFIG_DIRS", qPrintable(dir.filePath("none")), 1);
  options::SetIdentity(QStringLiteral("bench"));
  QDir().mkpath(dir.filePath("config/quorvin"));
  QFile file(dir.filePath("config/quorvin/quorvin.conf"));
  file.open(QIODevice::WriteOnly);
  file.write("; a large file\n[alarms]\nenabled=true\n[notes]\n");
  for (qint64 i = 0; file.size() < qint64{50} << 20; ++i)
    file.write("key" + QByteArray::number(i) + "=a value with a few words in it\n");
  file.close();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
