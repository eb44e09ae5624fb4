/*
 * Thins a sorted line to the points a plot of a given width can show. Binary search finds the
 * points within the key range, widened by one point at each end. A short span, or a range that is
 * empty or NaN, is returned whole. Otherwise the points are walked column by column: a Run gathers
 * the first, lowest, highest and last index of each unbroken stretch, and a NaN closes that
 * stretch and adds one NaN to the output.
 */
#include "history/Decimate.h"

#include <algorithm>
#include <cmath>

namespace history {

namespace {

// One unbroken run of points within a pixel column.
struct Run {
  // Indices into the values, -1 until the first Add; the comparisons are strict, so low and high
  // keep the earliest of equal extremes.
  qsizetype first = -1, low = -1, high = -1, last = -1;

  void Add(qsizetype i, const std::vector<double>& v) {
    if (first < 0) first = low = high = i;
    if (v[size_t(i)] < v[size_t(low)]) low = i;
    if (v[size_t(i)] > v[size_t(high)]) high = i;
    last = i;
  }
};

}  // namespace

void Decimate(const Line& line, double from, double to, int columns, QVector<double>& keys,
              QVector<double>& values) {
  keys.clear();
  values.clear();
  const std::vector<double>& k = line.keys;
  const std::vector<double>& v = line.values;
  auto lo = qsizetype(std::lower_bound(k.begin(), k.end(), from) - k.begin());
  auto hi = qsizetype(std::upper_bound(k.begin(), k.end(), to) - k.begin());
  // Keys must be ascending. For keys 0 to 9, from 2.5 and to 5.5, the bounds give 3 and 6, widened
  // to 2 and 7, so points 2 to 6 are used.
  lo = std::max<qsizetype>(lo - 1, 0);
  hi = std::min<qsizetype>(hi + 1, qsizetype(k.size()));
  if (hi <= lo) return;
  columns = std::max(columns, 1);

  // The negated test also catches a NaN range, so width below is never zero or NaN.
  if (hi - lo <= 4 * qsizetype(columns) || !(to > from)) {
    keys.reserve(hi - lo);
    values.reserve(hi - lo);
    for (qsizetype i = lo; i < hi; ++i) {
      keys.append(k[size_t(i)]);
      values.append(v[size_t(i)]);
    }
    return;
  }

  keys.reserve(4 * columns + 16);
  values.reserve(4 * columns + 16);
  const auto take = [&](qsizetype i) {
    keys.append(k[size_t(i)]);
    values.append(v[size_t(i)]);
  };
  const auto flush = [&](Run& run) {
    if (run.first < 0) return;
    qsizetype order[] = {run.first, run.low, run.high, run.last};
    // Sorting keeps the taken keys ascending, and skipping repeats takes a one-point run only
    // once.
    std::sort(std::begin(order), std::end(order));
    qsizetype previous = -1;
    for (qsizetype i : order)
      if (i != previous) take(previous = i);
    run = Run();
  };

  const double width = (to - from) / columns;
  qsizetype i = lo;
  while (i < hi) {
    const double column = std::floor((k[size_t(i)] - from) / width);
    const double columnEnd = from + (column + 1) * width;
    Run run;
    // At least the point that opened the column, whatever the rounding.
    do {
      if (std::isnan(v[size_t(i)])) {
        flush(run);
        // A NaN is added only when the last output value is not already NaN, so consecutive NaNs
        // collapse into one break.
        if (values.isEmpty() || !std::isnan(values.back())) take(i);
      } else {
        run.Add(i, v);
      }
      ++i;
    } while (i < hi && k[size_t(i)] < columnEnd);
    flush(run);
  }
}

}  // namespace history
