// quorvin-history's window on a long record (scripts/bench-history.sh makes
// 90 and 365 days with make_record): the whole record opened, from the
// summaries' cache when it holds them, then zoomed frame by frame down to an
// hour, panned across a day at that width and zoomed back out, as a person
// does with the wheel. Each frame loads what its range needs at its
// resolution (rows or summaries), thins, draws and paints before the next.
// One line of figures:
//   open     from the window's first read to its first frame on the screen
//   cache    days summarised from their rows (written to the cache) and
//            days read from the cache
//   fps      frames a second over the zoom and pan, and the slowest frame
//   memory   the process's peak resident memory
//   bench_history_window FOLDER    (under an X server; $XDG_CACHE_HOME as set)
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/history/Harness.h"
#include "history/HistoryWindow.h"
#include "record/Summary.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_history_window FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const auto days = record::StampDays(folder, QDate(), QDate());
  if (days.empty()) return 1;

  QElapsedTimer clock;
  clock.start();
  history::HistoryWindow window(folder);
  window.resize(1200, 600);
  window.show();
  window.ShowWhole();
  window.repaint();
  QApplication::processEvents();
  const double openMs = clock.nsecsElapsed() / 1e6;
  const auto span = window.Model().Span();
  if (!span) return 1;
  const bool summarised = window.Model().Summarised();

  // From the whole record to an hour in the middle, across a day at that
  // width, and back out: 300 frames.
  const double whole = span->second - span->first, centre = (span->first + span->second) / 2;
  std::vector<std::pair<double, double>> frames;
  for (int i = 0; i < 100; ++i) {
    const double width = whole * std::pow(3600.0 / whole, i / 99.0);
    frames.emplace_back(centre - width / 2, centre + width / 2);
  }
  for (int i = 0; i < 100; ++i) {
    const double start = centre - 1800 + i * (86400.0 / 99);
    frames.emplace_back(start, start + 3600);
  }
  for (int i = 0; i < 100; ++i) {
    const double width = 3600 * std::pow(whole / 3600.0, i / 99.0);
    frames.emplace_back(centre - width / 2, centre + width / 2);
  }
  history::PlotView& plot = *window.Plot();
  // Each frame as the wheel and a drag move the range.
  const FrameFigures played = PlayFrames(
      frames,
      [&](double from, double to) {
        plot.xAxis->setRange(from, to);
        plot.replot(QCustomPlot::rpImmediateRefresh);
      },
      &window);
  const double fps = played.fps, slowest = played.slowestMs;

  std::printf(
      "%zu days: open %.0f ms (%s); %zu frames at %.1f frames/s (slowest %.0f ms); peak memory "
      "%.1f MB\n",
      days.size(), openMs, summarised ? "from summaries" : "from rows", frames.size(), fps, slowest,
      StatusKiB("VmHWM:") / 1024.0);
  return 0;
}
