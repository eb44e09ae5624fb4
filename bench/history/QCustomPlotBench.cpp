// The week on QCustomPlot, through quorvin-history's own plot: lines thinned
// to each pixel column's first, lowest, highest and last point. With --raw,
// every point given to QCustomPlot instead, on its own adaptive sampling.
#include <QApplication>
#include <cstring>
#include <memory>

#include "bench/history/Harness.h"
#include "history/PlotView.h"

namespace {

class Ours : public Subject {
 public:
  const char* Name() const override { return "QCustomPlot 2.1, quorvin-history's plot"; }
  QWidget* Widget() override { return plot_.get(); }
  void Load(const history::RecordModel& model) override {
    plot_ = std::make_unique<history::PlotView>(model);
  }
  void SetRange(double from, double to) override {
    plot_->ShowRange(from, to);
    plot_->replot(QCustomPlot::rpImmediateRefresh);
  }
  QPointF Pixel(double key, double value) override {
    return {plot_->xAxis->coordToPixel(key), plot_->yAxis->coordToPixel(value)};
  }
  QColor Sensor1Colour() const override {
    return history::PlotView::ColourOf(history::RecordModel::kSensor1);
  }

 private:
  std::unique_ptr<history::PlotView> plot_;
};

// Every point to QCustomPlot, which thins with its adaptive sampling.
class Raw : public Subject {
 public:
  Raw() {
    for (int i = 0; i < 2; ++i) {
      graphs_[i] = plot_.addGraph();
      // Drawn as the plot draws its lines: one pixel, no antialiasing.
      graphs_[i]->setPen(QPen(i == 0 ? QColor(0x008c00) : QColor(0x1f5fd0), 1));
      graphs_[i]->setAntialiased(false);
      graphs_[i]->setAdaptiveSampling(true);
    }
  }
  const char* Name() const override { return "QCustomPlot 2.1, every point (its own sampling)"; }
  QWidget* Widget() override { return &plot_; }
  void Load(const history::RecordModel& model) override {
    for (int i = 0; i < 2; ++i) {
      const history::Line& line = model.Get(history::RecordModel::LineId(i));
      graphs_[i]->setData(QVector<double>(line.keys.begin(), line.keys.end()),
                          QVector<double>(line.values.begin(), line.values.end()), true);
    }
  }
  void SetRange(double from, double to) override {
    plot_.xAxis->setRange(from, to);
    plot_.yAxis->setRange(15, 70);
    plot_.replot(QCustomPlot::rpImmediateRefresh);
  }
  QPointF Pixel(double key, double value) override {
    return {plot_.xAxis->coordToPixel(key), plot_.yAxis->coordToPixel(value)};
  }
  QColor Sensor1Colour() const override { return QColor(0x008c00); }

 private:
  QCustomPlot plot_;
  QCPGraph* graphs_[2] = {};
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
  if (raw) {
    Raw subject;
    return RunBench(subject, argc - 1, argv + 1);
  }
  Ours subject;
  return RunBench(subject, argc, argv);
}
