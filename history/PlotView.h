// The plot: both sensors, the set point as steps and the limits as faint
// steps against local time, the events as marks, a cursor under the
// pointer. Zoom with the wheel or + and -, pan by dragging or with the
// arrow keys (Shift or Page Up/Down: a whole width). The plot only draws
// what its RecordModel holds; it reads no file.
#ifndef QUORVIN_HISTORY_PLOTVIEW_H
#define QUORVIN_HISTORY_PLOTVIEW_H

#include <qcustomplot.h>

#include <functional>

#include "history/RecordModel.h"

namespace history {

class EventLayer;

class PlotView : public QCustomPlot {
 public:
  explicit PlotView(const RecordModel& model, QWidget* parent = nullptr);

  // Shows keys from `from` to `to` (seconds since the epoch).
  void ShowRange(double from, double to);
  QCPRange Range() const { return xAxis->range(); }
  // Draws the model again (rows were added), keeping the range.
  void Redraw();
  // Draws now, for a picture of `width` by `height` pixels.
  QImage Picture(int width, int height);

  // The pointer moved over the plot: the key under it and the row nearest
  // to it (nullptr: none near, or the pointer left).
  std::function<void(double key, const record::Row* row)> onPointer;
  // A person moved the range (drag, wheel, keys): the plot stops following.
  std::function<void()> onUserRange;
  // The range is about to be drawn (keys from, to): the model may be filled
  // for it at its resolution first.
  std::function<void(double from, double to)> onRange;
  // The pixel columns the lines are thinned for: the plot's width once laid
  // out, else the widget's.
  int Columns() const;
  // Home and End: show the whole record, follow the newest rows.
  std::function<void()> onWhole, onFollow;
  // The lines were made again from the model (it may hold other events).
  std::function<void()> onThinned;

  // The pixel colour of each line, for tests that read a picture.
  static QColor ColourOf(RecordModel::LineId id);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Thin();
  void Legend();
  void FitValues();
  void PointerAt(double x);
  void MoveBy(double fraction);
  void ZoomBy(double factor);

  const RecordModel& model_;
  QCPGraph* graphs_[RecordModel::kLines] = {};
  // Whether each line has points in the range shown (for the legend).
  bool present_[RecordModel::kLines] = {};
  EventLayer* events_ = nullptr;
  QCPItemStraightLine* cursor_ = nullptr;
  QCPItemText* empty_ = nullptr;
  bool programRange_ = false;
  int thinnedFor_ = -1;  // the columns the lines were thinned for
};

}  // namespace history

#endif
