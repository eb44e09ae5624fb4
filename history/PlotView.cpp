#include "history/PlotView.h"

#include <QKeyEvent>
#include <cmath>
#include <iterator>
#include <limits>

#include "history/Decimate.h"
#include "history/EventLayer.h"
#include "history/TimeTicker.h"

namespace history {

namespace {

struct LineLook {
  QRgb colour;
  double width;
  Qt::PenStyle style;
  const char* name;
};
// Sensor 1 in the green of the window's digits, sensor 2 in blue, the set
// point in orange; the limits faint; a program's plan dashed in magenta, apart from every mark's
// colour.
constexpr LineLook kLooks[RecordModel::kLines] = {
    {0x008c00, 1.0, Qt::SolidLine, "sensor 1"},  {0x1f5fd0, 1.0, Qt::SolidLine, "sensor 2"},
    {0xe07000, 1.0, Qt::SolidLine, "set point"}, {0xb8b8b8, 1.0, Qt::DashLine, "low limit"},
    {0xb8b8b8, 1.0, Qt::DashLine, "high limit"}, {0xd81b9e, 3.0, Qt::DashLine, "program's plan"},
};

// The narrowest range a person can zoom to, and the widest, in seconds.
constexpr double kNarrowest = 20;
constexpr double kWidest = 400 * 86400.0;

}  // namespace

QColor PlotView::ColourOf(RecordModel::LineId id) {
  return QColor::fromRgb(kLooks[id].colour);
}

PlotView::PlotView(const RecordModel& model, QWidget* parent) : QCustomPlot(parent), model_(model) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(320, 200);
  // Limits and set point below the sensors, a program's plan over the set
  // point (it is the set point the program sent: under it, it would not
  // show) and wider, events on top of them all.
  constexpr RecordModel::LineId kDrawOrder[] = {RecordModel::kHighLimit, RecordModel::kLowLimit,
                                                RecordModel::kSetPoint,  RecordModel::kPlanned,
                                                RecordModel::kSensor2,   RecordModel::kSensor1};
  static_assert(std::size(kDrawOrder) == RecordModel::kLines);
  for (const int id : kDrawOrder) {
    QCPGraph* graph = addGraph();
    graph->setName(QString::fromLatin1(kLooks[id].name));
    QPen pen(ColourOf(RecordModel::LineId(id)), kLooks[id].width, kLooks[id].style);
    graph->setPen(pen);
    graph->setLineStyle(model_.IsStep(RecordModel::LineId(id)) ? QCPGraph::lsStepLeft
                                                               : QCPGraph::lsLine);
    // The model's lines are thinned here, per pixel column, with breaks kept.
    graph->setAdaptiveSampling(false);
    graph->setAntialiased(false);
    graphs_[id] = graph;
  }
  graphs_[RecordModel::kLowLimit]->setName(QStringLiteral("limits"));
  graphs_[RecordModel::kPlanned]->setVisible(false);
  Legend();
  events_ = new EventLayer(this, model_);
  cursor_ = new QCPItemStraightLine(this);
  cursor_->setPen(QPen(QColor(0, 0, 0, 90), 1));
  cursor_->setVisible(false);
  empty_ = new QCPItemText(this);
  empty_->position->setType(QCPItemPosition::ptAxisRectRatio);
  empty_->position->setCoords(0.5, 0.5);
  empty_->setText(QStringLiteral("No readings in this range"));
  empty_->setColor(QColor(0x80, 0x80, 0x80));
  empty_->setVisible(false);

  xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeTicker));
  yAxis->setLabel(QStringLiteral("°C"));
  xAxis->grid()->setPen(QPen(QColor(0xe4, 0xe4, 0xe4)));
  yAxis->grid()->setPen(QPen(QColor(0xe4, 0xe4, 0xe4)));
  // The legend in a row of its own above the plot: inside it, it would
  // cover readings, the newest ones at the right edge first.
  legend->setVisible(true);
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(Qt::NoBrush);
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  axisRect()->insetLayout()->take(legend);
  plotLayout()->insertRow(0);
  plotLayout()->addElement(0, 0, legend);
  plotLayout()->setRowStretchFactor(0, 0.001);

  setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  axisRect()->setRangeDrag(Qt::Horizontal);
  axisRect()->setRangeZoom(Qt::Horizontal);
  axisRect()->setRangeZoomFactor(0.85);

  connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
          [this](const QCPRange& range) {
            if (range.size() < kNarrowest || range.size() > kWidest) {
              const double centre = range.center();
              const double half = std::clamp(range.size(), kNarrowest, kWidest) / 2;
              xAxis->setRange(centre - half, centre + half);
              return;
            }
            if (!programRange_ && onUserRange) onUserRange();
            if (onRange) onRange(range.lower, range.upper);
            Thin();
            replot(rpQueuedReplot);
          });
  // A new size (the window shown or resized) fills and thins the lines for
  // its columns before they are drawn.
  connect(this, &QCustomPlot::afterLayout, this, [this] {
    if (axisRect()->width() == thinnedFor_) return;
    // Another width may need another resolution.
    if (onRange) onRange(xAxis->range().lower, xAxis->range().upper);
    Thin();
  });
  connect(this, &QCustomPlot::mouseMove, this,
          [this](QMouseEvent* event) { PointerAt(event->position().x()); });
  ShowRange(0, 3600);
}

int PlotView::Columns() const {
  const int plot = axisRect()->width();
  return plot > 1 ? plot : std::max(width() - 60, 1);
}

void PlotView::Legend() {
  // In the order people read it; one entry for both limits; sensor 2 only
  // where there is one.
  // Only the lines the range shows: a legend of lines that are not there
  // sends a reader looking for them.
  legend->clearItems();
  const auto shown = [this](int id) {
    if (!graphs_[id]->visible()) return false;
    if (id == RecordModel::kLowLimit)
      return present_[RecordModel::kLowLimit] || present_[RecordModel::kHighLimit];
    return present_[id];
  };
  for (int id = 0; id <= RecordModel::kLowLimit; ++id)
    if (shown(id)) graphs_[id]->addToLegend();
  if (shown(RecordModel::kPlanned)) graphs_[RecordModel::kPlanned]->addToLegend();
}

void PlotView::ShowRange(double from, double to) {
  programRange_ = true;
  xAxis->setRange(from, to);
  programRange_ = false;
  Thin();
  replot(rpQueuedReplot);
}

void PlotView::Redraw() {
  Thin();
  replot(rpQueuedReplot);
}

QImage PlotView::Picture(int width, int height) {
  if (size() != QSize(width, height)) {
    resize(width, height);
    replot(rpImmediateRefresh);  // lays the axes out for this size
  }
  Thin();
  return toPixmap(width, height).toImage();
}

void PlotView::Thin() {
  const QCPRange range = xAxis->range();
  thinnedFor_ = axisRect()->width();
  const int columns = std::max(thinnedFor_, 1);
  QVector<double> keys, values;
  bool present[RecordModel::kLines] = {};
  for (int id = 0; id < RecordModel::kLines; ++id) {
    const auto lineId = RecordModel::LineId(id);
    Decimate(model_.Get(lineId), range.lower, range.upper, columns, keys, values);
    // A step line runs on at its last value to the newest row.
    if (const auto tail = model_.Tail(lineId)) {
      keys.append(tail->first);
      values.append(tail->second);
    }
    graphs_[id]->setData(keys, values, true);
    present[id] = !keys.isEmpty();
  }
  if (!std::equal(std::begin(present), std::end(present), std::begin(present_))) {
    std::copy(std::begin(present), std::end(present), std::begin(present_));
    Legend();
  }
  const bool dual = model_.Dual();
  if (graphs_[RecordModel::kSensor2]->visible() != dual) {
    graphs_[RecordModel::kSensor2]->setVisible(dual);
    Legend();
  }
  // The plan only where a program ran.
  const bool planned = !model_.Get(RecordModel::kPlanned).Empty();
  if (graphs_[RecordModel::kPlanned]->visible() != planned) {
    graphs_[RecordModel::kPlanned]->setVisible(planned);
    Legend();
  }
  FitValues();
  if (onThinned) onThinned();
}

void PlotView::FitValues() {
  // The sensors and the set point decide the scale; the limits show where
  // they fall within it.
  const QCPRange keys = xAxis->range();
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (int id : {RecordModel::kSensor1, RecordModel::kSensor2, RecordModel::kSetPoint,
                 RecordModel::kPlanned}) {
    bool found = false;
    const QCPRange values = graphs_[id]->getValueRange(found, QCP::sdBoth, keys);
    if (!found || !graphs_[id]->visible()) continue;
    low = std::min(low, values.lower);
    high = std::max(high, values.upper);
  }
  empty_->setVisible(!(low <= high));
  if (!(low <= high)) return;
  // A limit near the readings joins the scale, so that its faint line shows
  // where the set point could go; a far one would flatten the lines.
  const double reach = std::max(high - low, 1.0) / 2;
  for (int id : {RecordModel::kLowLimit, RecordModel::kHighLimit}) {
    bool found = false;
    const QCPRange limits = graphs_[id]->getValueRange(found, QCP::sdBoth, keys);
    if (!found) continue;
    if (limits.lower < low && limits.lower >= low - reach) low = limits.lower;
    if (limits.upper > high && limits.upper <= high + reach) high = limits.upper;
  }
  const double margin = std::max((high - low) * 0.08, 0.5);
  yAxis->setRange(low - margin, high + margin);
}

void PlotView::PointerAt(double x) {
  const double key = xAxis->pixelToCoord(x);
  // Near: within a few pixels, or a few refreshes when zoomed in.
  const double within = std::max(std::abs(xAxis->pixelToCoord(x + 4) - key), 4.0);
  const record::Row* row = axisRect()->rect().contains(int(x), axisRect()->rect().center().y())
                               ? model_.RowNear(key, within)
                               : nullptr;
  cursor_->setVisible(row != nullptr);
  if (row) {
    cursor_->point1->setCoords(KeyOf(*row), 0);
    cursor_->point2->setCoords(KeyOf(*row), 1);
  }
  replot(rpQueuedReplot);
  if (onPointer) onPointer(key, row);
}

void PlotView::leaveEvent(QEvent* event) {
  cursor_->setVisible(false);
  replot(rpQueuedReplot);
  if (onPointer) onPointer(0, nullptr);
  QCustomPlot::leaveEvent(event);
}

void PlotView::MoveBy(double fraction) {
  const QCPRange range = xAxis->range();
  xAxis->setRange(range.lower + range.size() * fraction, range.upper + range.size() * fraction);
}

void PlotView::ZoomBy(double factor) {
  xAxis->scaleRange(factor, xAxis->range().center());
}

void PlotView::keyPressEvent(QKeyEvent* event) {
  const bool page = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Left:
      MoveBy(page ? -1.0 : -0.1);
      break;
    case Qt::Key_Right:
      MoveBy(page ? 1.0 : 0.1);
      break;
    case Qt::Key_PageUp:
      MoveBy(-1.0);
      break;
    case Qt::Key_PageDown:
      MoveBy(1.0);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      ZoomBy(0.5);
      break;
    case Qt::Key_Minus:
      ZoomBy(2.0);
      break;
    case Qt::Key_Home:
      if (onWhole) onWhole();
      break;
    case Qt::Key_End:
      if (onFollow) onFollow();
      break;
    default:
      QCustomPlot::keyPressEvent(event);
  }
}

}  // namespace history
