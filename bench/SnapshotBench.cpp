// One window snapshot of the widened (420-pixel) main window, as the refresh
// takes it every 2 seconds: the call alone, then with the repaint that the
// message loop does after it, and its parts (capture, encoding); then a soak
// of 10,000 snapshots that reports resident memory and open file descriptors
// before and after.
//
//   build/bench/bench_snapshot                       all of them
//   build/bench/bench_snapshot --benchmark_filter=Soak
//
// The picture goes to a temporary folder; QT_QPA_PLATFORM defaults to
// offscreen.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/MainWindow.h"
#include "outputs/JpegEncoder.h"
#include "outputs/Snapshot.h"
#include "platform/Context.h"
#include "platform/System.h"
#include "tests/support/Harness.h"

namespace {

// The main window after a second sensor answered, hosted as the tests host
// it (a temporary data folder, boxes counted instead of shown).
struct Window {
  Window() {
    host.NewWindow();
    form = host.form.get();
    // Created as the program creates it, without connecting to a controller.
    form->OnCreate = [this] { form->SetOuterWidth(317); };
    form->Create();
    form->OnSecondSensor();
    // 420 pixels of picture, whatever frame the platform gives the window.
    form->SetClientSize(420, form->height());
    form->show();
    QApplication::processEvents();
  }
  size_t Boxes() const { return host.boxes.size(); }
  TestHost host;
  app::MainWindow* form;
};

void Snapshot(benchmark::State& state) {
  Window window;
  for (auto _ : state) window.form->PictureWriter().Save();
  state.counters["width"] = window.form->width();
  state.counters["bytes"] = static_cast<double>(QFile(window.form->PictureWriter().Path()).size());
  if (window.Boxes() != 0) state.SkipWithError("a snapshot failed");
}
BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);

void SnapshotAndRepaint(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    window.form->PictureWriter().Save();
    QApplication::processEvents();
  }
}
BENCHMARK(SnapshotAndRepaint)->Unit(benchmark::kMicrosecond);

void Capture(benchmark::State& state) {
  Window window;
  for (auto _ : state) benchmark::DoNotOptimize(window.form->Capture());
}
BENCHMARK(Capture)->Unit(benchmark::kMicrosecond);

void Encode(benchmark::State& state) {
  Window window;
  const QImage image = window.form->Capture();
  QByteArray jpeg;
  for (auto _ : state) {
    outputs::EncodeSnapshotJpeg(image, jpeg);
    benchmark::DoNotOptimize(jpeg.data());
  }
}
BENCHMARK(Encode)->Unit(benchmark::kMicrosecond);

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenFiles() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    --count;  // the listing's own descriptor
  }
  return count;
}

void Soak(benchmark::State& state) {
  Window window;
  // Caches (fonts, glyphs, style pixmaps) fill in the first snapshots.
  for (int i = 0; i < 100; ++i) {
    window.form->PictureWriter().Save();
    QApplication::processEvents();
  }
  const long rssBefore = ResidentKiB();
  const int fdsBefore = OpenFiles();
  for (auto _ : state)
    for (int64_t i = 0; i < state.range(0); ++i) {
      window.form->PictureWriter().Save();
      // The message loop runs between refreshes; without it the repaints
      // that hiding and showing queue would pile up and look like a leak.
      QApplication::processEvents();
    }
  state.counters["rss_before_KiB"] = static_cast<double>(rssBefore);
  state.counters["rss_after_KiB"] = static_cast<double>(ResidentKiB());
  state.counters["fds_before"] = fdsBefore;
  state.counters["fds_after"] = OpenFiles();
  if (window.Boxes() != 0) state.SkipWithError("a snapshot failed");
}
BENCHMARK(Soak)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication qt(qtArgc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
