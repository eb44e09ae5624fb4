// A line thinned to what a plot of a given width can show: for each pixel
// column, the first, lowest, highest and last point of each unbroken run in
// it, at their own keys. A one-row spike still reaches its height however
// far the plot is zoomed out, and a break (NaN) inside a column stays a
// break, so no line crosses a gap at any zoom.
#ifndef QUORVIN_HISTORY_DECIMATE_H
#define QUORVIN_HISTORY_DECIMATE_H

#include <QVector>

#include "history/RecordModel.h"

namespace history {

// The points of `line` to draw for keys from `from` to `to` on `columns`
// pixel columns, with the nearest point outside each end so that the line
// runs to the plot's edges. Where there are few, all of them.
void Decimate(const Line& line, double from, double to, int columns, QVector<double>& keys,
              QVector<double>& values);

}  // namespace history

#endif
