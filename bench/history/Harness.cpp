/*
 * Measures one plotting Subject on a week of record rows. RunBench reads the week from a folder
 * (made by RecordMaker when none is given) into a RecordModel and then gives it to the subject. It
 * times the opening, plays 300 zoom and pan frames through PlayFrames, and looks for a one-row
 * spike in the week's picture. Load comes before Widget because the QCustomPlot subject creates
 * its plot in Load. The figures are printed as one line, with peak memory taken from StatusKiB.
 */
#include "bench/history/Harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "record/RecordReader.h"
#include "tests/history/RecordMaker.h"

namespace {

constexpr int64_t kStart = 1790000000000;  // 2026-09-21
// In a quiet hour, four hours after a set-point step.
constexpr int64_t kSpike = kStart + 3 * 86400000LL + 4 * 3600000LL + 37 * 2000;
constexpr double kSpikeDegrees = 7.5;

// The frames: from the week to an hour, across three days at a day's
// width, and back out to the week.
std::vector<std::pair<double, double>> Frames(double from, double to) {
  std::vector<std::pair<double, double>> frames;
  const double centre = (from + to) / 2;
  const double week = to - from;
  // Each phase has 100 frames, 300 in all. The exponent i/99 makes the zoom geometric: i = 0 gives
  // the whole week and i = 99 exactly 3600 s.
  for (int i = 0; i < 100; ++i) {
    const double width = week * std::pow(3600.0 / week, i / 99.0);
    frames.emplace_back(centre - width / 2, centre + width / 2);
  }
  for (int i = 0; i < 100; ++i) {
    // The day-wide frames start from one day to four days past the first key, so the last one ends
    // five days in.
    const double start = from + 86400 + i * (3 * 86400.0 / 99);
    frames.emplace_back(start, start + 86400);
  }
  for (int i = 0; i < 100; ++i) {
    const double width = 3600 * std::pow(week / 3600.0, i / 99.0);
    frames.emplace_back(centre - width / 2, centre + width / 2);
  }
  return frames;
}

}  // namespace

long StatusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(int(qstrlen(field))).trimmed().split(' ')[0].toLong();
  return -1;
}

FrameFigures PlayFrames(const std::vector<std::pair<double, double>>& frames,
                        const std::function<void(double from, double to)>& show, QWidget* widget) {
  FrameFigures figures;
  QElapsedTimer all;
  all.start();
  for (const auto& [from, to] : frames) {
    QElapsedTimer one;
    one.start();
    show(from, to);
    widget->repaint();
    QApplication::processEvents();
    // The slowest frame's time includes the repaint and the handling of events, not only show.
    figures.slowestMs = std::max(figures.slowestMs, one.nsecsElapsed() / 1e6);
  }
  // Frames divided by the whole loop's seconds: 300 frames in 6 s give 50.
  figures.fps = double(frames.size()) / (all.nsecsElapsed() / 1e9);
  return figures;
}

int RunBench(Subject& subject, int argc, char** argv) {
  QTemporaryDir dir;
  // A folder given as the first argument is read as it stands. Otherwise the week is made in the
  // temporary folder, which lasts until the function returns.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.path();
  if (argc <= 1) RecordMaker::Week(folder, kStart, kSpike, kSpikeDegrees);

  // Open: read the week, give it to the plot, show the first frame.
  QElapsedTimer clock;
  clock.start();
  history::RecordModel model;
  record::RecordReader reader(folder);
  model.Append(reader.Poll().rows);
  const double readMs = clock.nsecsElapsed() / 1e6;
  const auto span = model.Span();
  // Seven days at one row every 2 s is 302,400 rows. Fewer rows would measure a smaller load.
  if (!span || model.Rows().size() < 302400) {
    std::fprintf(stderr, "the week was not read whole (%zu rows)\n", model.Rows().size());
    return 1;
  }
  subject.Load(model);
  QWidget* widget = subject.Widget();
  widget->resize(1200, 600);
  subject.SetRange(span->first, span->second);
  widget->show();
  widget->repaint();
  QApplication::processEvents();
  // Counted from before the read, so this time includes readMs.
  const double openMs = clock.nsecsElapsed() / 1e6;

  // Zoom and pan, each frame drawn and painted before the next.
  const auto frames = Frames(span->first, span->second);
  const FrameFigures played = PlayFrames(
      frames, [&](double from, double to) { subject.SetRange(from, to); }, widget);
  const double fps = played.fps, slowest = played.slowestMs;

  // The spike, in the week's picture at the widget's size: sensor 1's
  // colour above the line's usual height in the spike's pixel column.
  subject.SetRange(span->first, span->second);
  widget->repaint();
  const QImage picture = widget->grab().toImage();
  // The spike's row and its neighbours', from the record itself.
  const auto [at, end] = model.RowsBetween(double(kSpike) / 1000, double(kSpike) / 1000);
  // The spike's row needs a neighbour on each side. Without one the run ends with status 1 and
  // prints nothing.
  if (at == end || at == 0 || end >= model.Rows().size()) return 1;
  const auto value = [&](size_t i) { return model.Rows()[i].sensors[0].celsius.value_or(0); };
  const double neighbours = std::max(value(at - 1), value(at + 1));
  const QPointF top = subject.Pixel(double(kSpike) / 1000, value(at) - 0.5);
  // Screen y grows downward, so the scan runs from just under the spike's value to 1.5 degrees
  // above the higher neighbour. It covers three columns around the spike's key.
  const QPointF usual = subject.Pixel(double(kSpike) / 1000, neighbours + 1.5);
  bool spike = false;
  const QColor colour = subject.Sensor1Colour();
  for (int x = int(top.x()) - 1; x <= int(top.x()) + 1; ++x)
    for (int y = int(top.y()); y < int(usual.y()); ++y) {
      if (!picture.valid(x, y)) continue;
      const QRgb p = picture.pixel(x, y);
      // A pixel counts as sensor 1's line when each channel is within 60 of its colour, so near
      // shades also count.
      spike |= std::abs(qRed(p) - colour.red()) < 60 && std::abs(qGreen(p) - colour.green()) < 60 &&
               std::abs(qBlue(p) - colour.blue()) < 60;
    }

  std::printf(
      "%s: %zu rows; open %.0f ms (reading %.0f ms); %zu frames at %.1f frames/s (slowest "
      "%.1f ms); peak memory %.1f MB; a one-row spike %s\n",
      subject.Name(), model.Rows().size(), openMs, readMs, frames.size(), fps, slowest,
      StatusKiB("VmHWM:") / 1024.0, spike ? "shows" : "DOES NOT SHOW");
  if (qEnvironmentVariableIsSet("QUORVIN_BENCH_PICTURE"))
    picture.save(qEnvironmentVariable("QUORVIN_BENCH_PICTURE"));
  return 0;
}
