// The week on Qt Charts 6.4: the same thinning as quorvin-history's plot
// (each pixel column's first, lowest, highest and last point), the lines
// split at their breaks into series of their own (Qt Charts draws no gap
// in a series), the set point as explicit steps. With --raw, every point in
// the series, as Qt Charts has no thinning of its own.
#include <QApplication>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <cstring>

#include "bench/history/Harness.h"
#include "history/Decimate.h"

namespace {

class Charts : public Subject {
 public:
  explicit Charts(bool raw) : raw_(raw) {
    chart_.legend()->hide();
    chart_.addAxis(&x_, Qt::AlignBottom);
    chart_.addAxis(&y_, Qt::AlignLeft);
    view_.setChart(&chart_);
    // Lines as quorvin-history draws them: one pixel, no antialiasing.
    view_.setRenderHint(QPainter::Antialiasing, false);
  }
  ~Charts() override { view_.setChart(new QChart); }  // the chart is ours, not the view's
  const char* Name() const override {
    return raw_ ? "Qt Charts 6.4, every point" : "Qt Charts 6.4, thinned per pixel column";
  }
  QWidget* Widget() override { return &view_; }
  void Load(const history::RecordModel& model) override { model_ = &model; }

  void SetRange(double from, double to) override {
    x_.setRange(from, to);
    const int columns = int(chart_.plotArea().width());
    double low = INFINITY, high = -INFINITY;
    for (int id = 0; id < 3; ++id) {
      const history::Line& line = model_->Get(history::RecordModel::LineId(id));
      QVector<double> keys, values;
      if (raw_ || id == 2) {
        keys = QVector<double>(line.keys.begin(), line.keys.end());
        values = QVector<double>(line.values.begin(), line.values.end());
      } else {
        history::Decimate(line, from, to, std::max(columns, 1), keys, values);
      }
      // Segments between breaks, each a series of its own.
      std::vector<QList<QPointF>> segments(1);
      for (qsizetype i = 0; i < keys.size(); ++i) {
        if (std::isnan(values[i])) {
          if (!segments.back().isEmpty()) segments.emplace_back();
          continue;
        }
        if (id == 2 && !segments.back().isEmpty())  // the set point's step
          segments.back().append(QPointF(keys[i], segments.back().back().y()));
        segments.back().append(QPointF(keys[i], values[i]));
        if (keys[i] >= from && keys[i] <= to) {
          low = std::min(low, values[i]);
          high = std::max(high, values[i]);
        }
      }
      std::vector<QLineSeries*>& pool = series_[id];
      while (pool.size() < segments.size()) {
        auto* series = new QLineSeries;
        series->setPen(QPen(Colour(id), 1));
        chart_.addSeries(series);
        series->attachAxis(&x_);
        series->attachAxis(&y_);
        pool.push_back(series);
      }
      for (size_t s = 0; s < pool.size(); ++s)
        pool[s]->replace(s < segments.size() ? segments[s] : QList<QPointF>());
    }
    if (low <= high) y_.setRange(low - 1, high + 1);
  }

  QPointF Pixel(double key, double value) override {
    return view_.mapFromScene(chart_.mapToPosition(QPointF(key, value), series_[0].front()));
  }
  QColor Sensor1Colour() const override { return Colour(0); }

 private:
  static QColor Colour(int id) {
    return QColor::fromRgb(id == 0 ? 0x008c00 : id == 1 ? 0x1f5fd0 : 0xe07000);
  }

  bool raw_;
  QChart chart_;
  QValueAxis x_, y_;
  QChartView view_;
  const history::RecordModel* model_ = nullptr;
  std::vector<QLineSeries*> series_[3];
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
  Charts subject(raw);
  return raw ? RunBench(subject, argc - 1, argv + 1) : RunBench(subject, argc, argv);
}
