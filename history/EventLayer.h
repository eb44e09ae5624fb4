// The events of the record as marks across the plot: a thin vertical line
// at each, coloured by what happened, with a short word at the top where
// there is room. Where several fall in one pixel column the one that
// matters most is drawn (lost before back before set point, and so on).
#ifndef QUORVIN_HISTORY_EVENTLAYER_H
#define QUORVIN_HISTORY_EVENTLAYER_H

#include <qcustomplot.h>

#include "history/RecordModel.h"

namespace history {

class EventLayer : public QCPLayerable {
 public:
  EventLayer(QCustomPlot* plot, const RecordModel& model);

  // The colour and the word of an event, by its record word; with an
  // alarm's name (EventMark::alarm), the word names the alarm too.
  static QColor ColourOf(const QString& word);
  static QString TextOf(const QString& word, const QString& alarm = QString());

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
  void draw(QCPPainter* painter) override;
  QRect clipRect() const override;

 private:
  const RecordModel& model_;
};

}  // namespace history

#endif
