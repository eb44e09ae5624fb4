// Ticks of the time axis at round times of the viewer's local clock (whole
// minutes, hours, midnights), whatever the time zone or DST rules. The axis
// itself counts seconds since the epoch, so a DST change shows as labels
// that skip or repeat an hour, never as a fold in the plot.
#ifndef QUORVIN_HISTORY_TIMETICKER_H
#define QUORVIN_HISTORY_TIMETICKER_H

#include <qcustomplot.h>

namespace history {

class TimeTicker : public QCPAxisTicker {
 public:
  TimeTicker() { setTickCount(6); }

  // The ticks, for tests and for the plot: keys in the range, in order.
  QVector<double> Ticks(const QCPRange& range) {
    return createTickVector(getTickStep(range), range);
  }
  QVector<QString> Labels(const QVector<double>& ticks) {
    return createLabelVector(ticks, QLocale(), u'g', 6);
  }

 protected:
  double getTickStep(const QCPRange& range) override;
  int getSubTickCount(double) override { return 0; }
  QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
  QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                       int precision) override;
  // The date goes under the first tick and under the first of each day.
  QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale,
                                     QChar formatChar, int precision) override;

 private:
  double step_ = 3600;
};

}  // namespace history

#endif
