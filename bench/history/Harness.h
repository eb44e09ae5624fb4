// The plotting libraries measured on the week of a viewer's goal: two
// sensors at a row every 2 s for 7 days (302,400 rows, 604,800 points).
// Each library is a Subject that draws a RecordModel; the harness makes the
// week, opens it, zooms and pans frame by frame, and reads the figures:
//   open     from the first byte read to the first frame on the screen
//   fps      frames a second over a zoom from the week to an hour, a pan
//            across days and a zoom back out, each frame drawn and shown
//   memory   the process's peak resident memory
//   spike    whether a one-row spike shows in the week's picture
// Run it under an X server (scripts/bench-history.sh starts Xvfb).
#ifndef QUORVIN_BENCH_HISTORY_HARNESS_H
#define QUORVIN_BENCH_HISTORY_HARNESS_H

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "history/RecordModel.h"

class Subject {
 public:
  virtual ~Subject() = default;
  virtual const char* Name() const = 0;
  virtual QWidget* Widget() = 0;
  // The model's lines, to be drawn from now on.
  virtual void Load(const history::RecordModel& model) = 0;
  // Shows keys from `from` to `to`: thinned and drawn before it returns.
  virtual void SetRange(double from, double to) = 0;
  // Where a key and value fall on the widget, in pixels.
  virtual QPointF Pixel(double key, double value) = 0;
  virtual QColor Sensor1Colour() const = 0;
};

// A field of /proc/self/status in KiB ("VmHWM:": the peak resident
// memory); -1 when it cannot be read.
long StatusKiB(const char* field);

// Shows each range of keys in turn with `show`, painting `widget` and
// handling its events after each: frames a second, and the slowest frame
// in milliseconds.
struct FrameFigures {
  double fps = 0, slowestMs = 0;
};
FrameFigures PlayFrames(const std::vector<std::pair<double, double>>& frames,
                        const std::function<void(double from, double to)>& show, QWidget* widget);

// Runs the measurement on `subject` and prints one line of figures;
// returns the process's exit status.
int RunBench(Subject& subject, int argc, char** argv);

#endif
