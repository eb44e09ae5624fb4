/*
 * Draws and drives a dialog for set-point programs over a session::ProgramRun. PlanPlot paints the
 * samples it is handed: the planned and measured temperatures against wall time, scaled between
 * the lowest and highest value present. ProgramsDialog lists the programs run_.List() finds and
 * shows the selected one's steps through run_.Load. Its buttons pass Start, Pause, Resume, Next
 * and Stop to the run and show the text each returns in red. Each press and a one-second timer
 * call Refresh, which re-lists programs when their count changes, rewrites the status, enables
 * buttons by the run's phase and hands the plot fresh samples.
 */
#include "app/ProgramsDialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/Texts.h"

namespace app {

namespace {

// Hours are not padded and not wrapped at 24, and milliseconds are dropped: 3723500 ms is 3723 s,
// shown as "1:02:03".
QString Left(int64_t ms) {
  const int64_t s = ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

PlanPlot::PlanPlot(QWidget* parent) : QWidget(parent) {
  setMinimumSize(320, 170);
}

void PlanPlot::Show(std::vector<session::ProgramRun::Sample> samples) {
  samples_ = std::move(samples);
  update();
}

// The margins hold what paintEvent writes outside the frame: 44 px on the left for the temperature
// ends, 22 px on top for the unit and legend, and 24 px below for the times.
QRectF PlanPlot::Area() const {
  return QRectF(rect()).adjusted(44, 22, -12, -24);
}

QStringList PlanPlot::TimeLabels() const {
  if (samples_.size() < 2) return {};
  const int64_t first = samples_.front().wallMs;
  // last is kept past first so that the span is never zero; paintEvent's x() divides by the same
  // span.
  const int64_t last = std::max(samples_.back().wallMs, first + 1);
  // Seconds while the samples span a few minutes, where minutes alone would
  // repeat; the day across more than one.
  const QString format = last - first > 86400000LL ? QStringLiteral("ddd HH:mm")
                         : last - first < 600000   ? QStringLiteral("HH:mm:ss")
                                                   : QStringLiteral("HH:mm");
  QStringList labels;
  // The three labels fall at 0, 1/2 and all of the span, with integer division: with first 0 and
  // last 1001, the middle label is at 500 ms.
  for (int i = 0; i <= 2; ++i)
    labels << QDateTime::fromMSecsSinceEpoch(first + (last - first) * i / 2).toString(format);
  return labels;
}

void PlanPlot::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QColor grey(0xa0, 0xa0, 0xa0);
  painter.setPen(grey);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  // Both bounds start infinite, so if no sample has either value, low stays infinite and the check
  // below shows the empty text instead of dividing by an infinite range.
  double low = INFINITY, high = -INFINITY;
  for (const session::ProgramRun::Sample& s : samples_)
    for (const std::optional<double>& v : {s.celsius, s.plannedC})
      if (v) {
        low = std::min(low, *v);
        high = std::max(high, *v);
      }
  if (samples_.size() < 2 || !std::isfinite(low)) {
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No program has run yet."));
    return;
  }
  // The range is widened by half a degree on each side, so a flat series is not a zero-height
  // range: all 20.0 gives 19.5 to 20.5, with the line drawn at mid-height.
  low -= 0.5;
  high += 0.5;
  const int64_t first = samples_.front().wallMs;
  const int64_t last = std::max(samples_.back().wallMs, first + 1);
  const QRectF area = Area();
  auto x = [&](int64_t ms) {
    return area.left() + area.width() * double(ms - first) / double(last - first);
  };
  // Screen y grows downward, so the lowest value maps to the frame's bottom.
  auto y = [&](double c) { return area.bottom() - area.height() * (c - low) / (high - low); };
  painter.drawRect(area);
  // The temperature axis: its unit above it, its ends beside them.
  painter.setPen(Qt::black);
  painter.drawText(QRectF(0, 4, 40, 14), Qt::AlignRight, QStringLiteral("°C"));
  painter.drawText(QRectF(0, area.top() - 6, 40, 14), Qt::AlignRight, platform::FormatFixed1(high));
  painter.drawText(QRectF(0, area.bottom() - 8, 40, 14), Qt::AlignRight,
                   platform::FormatFixed1(low));
  // The time axis: the first, middle and last samples' local times.
  const QStringList times = TimeLabels();
  for (int i = 0; i < times.size(); ++i) {
    const double at = area.left() + area.width() * i / 2.0;
    painter.setPen(grey);
    painter.drawLine(QPointF(at, area.bottom()), QPointF(at, area.bottom() + 3));
    painter.setPen(Qt::black);
    const Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == 2 ? Qt::AlignRight : Qt::AlignHCenter;
    // Each label box is 120 px wide. The first starts 4 px left of its tick and is left-aligned,
    // the last ends 4 px right of its tick and is right-aligned, and the middle is centred on its
    // tick.
    const QRectF box = i == 0   ? QRectF(at - 4, area.bottom() + 4, 120, 14)
                       : i == 2 ? QRectF(at - 116, area.bottom() + 4, 120, 14)
                                : QRectF(at - 60, area.bottom() + 4, 120, 14);
    painter.drawText(box, align, times[i]);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  // The plan as a line that steps where it changed, the readings as one
  // that breaks where a reading was not whole.
  const struct {
    std::optional<double> session::ProgramRun::Sample::*value;
    QColor colour;
    bool steps;
    const char* name;
  } lines[] = {
      {&session::ProgramRun::Sample::plannedC, QColor(0x20, 0x40, 0xc0), true, "plan"},
      {&session::ProgramRun::Sample::celsius, QColor(0x10, 0x90, 0x10), false, "sensor 1"}};
  double legendX = area.left();
  for (const auto& line : lines) {
    QPainterPath path;
    bool open = false;
    double lastY = 0;
    for (const session::ProgramRun::Sample& s : samples_) {
      const std::optional<double>& v = s.*line.value;
      // A missing value ends the current stroke; the next present value starts a new subpath with
      // moveTo.
      if (!v) {
        open = false;
        continue;
      }
      const QPointF at(x(s.wallMs), y(*v));
      if (!open) {
        path.moveTo(at);
        open = true;
      } else {
        // A stepped line first runs level at the previous height to the new time, then rises, so a
        // planned value holds until the sample where it changed.
        if (line.steps) path.lineTo(at.x(), lastY);
        path.lineTo(at);
      }
      lastY = at.y();
    }
    painter.setPen(QPen(line.colour, 1.5));
    painter.drawPath(path);
    // The legend above the lines: a stroke of the line's colour, its name.
    painter.drawLine(QPointF(legendX, 11), QPointF(legendX + 14, 11));
    painter.drawText(QRectF(legendX + 18, 4, 80, 14), Qt::AlignLeft, QLatin1String(line.name));
    // Legend entries sit 90 px apart from the frame's left edge.
    legendX += 90;
  }
}

ProgramsDialog::ProgramsDialog(QWidget* parent, session::ProgramRun& run)
    : QDialog(parent), run_(run), timer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Programs"));
  programList = new QListWidget(this);
  programList->setMinimumWidth(140);
  programList->setMaximumWidth(200);
  stepsLabel = new QLabel(this);
  stepsLabel->setWordWrap(true);
  stepsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusCaption = new QLabel(QStringLiteral("Program:"), this);
  statusLabel = new QLabel(this);
  statusLabel->setWordWrap(true);
  messageLabel = new QLabel(this);
  messageLabel->setWordWrap(true);
  messageLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  plot = new PlanPlot(this);
  startButton = new QPushButton(QStringLiteral("Start"), this);
  pauseButton = new QPushButton(QStringLiteral("Pause"), this);
  resumeButton = new QPushButton(QStringLiteral("Resume"), this);
  nextButton = new QPushButton(QStringLiteral("Next step"), this);
  stopButton = new QPushButton(QStringLiteral("Stop"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {startButton, pauseButton, resumeButton, nextButton, stopButton})
    buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Steps:"), this));
  right->addWidget(stepsLabel);
  right->addWidget(statusCaption);
  right->addWidget(statusLabel);
  right->addWidget(plot, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(programList);
  top->addLayout(right, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addWidget(messageLabel);
  all->addLayout(buttons);

  // Any change of row, including those made by Refresh's rebuild, loads and shows that program's
  // steps.
  QObject::connect(programList, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
  QObject::connect(startButton, &QPushButton::clicked, this, [this] {
    // The program's name is kept in each item's UserRole data; with no row selected, Start does
    // nothing.
    if (QListWidgetItem* item = programList->currentItem())
      Said(run_.Start(item->data(Qt::UserRole).toString()));
  });
  QObject::connect(pauseButton, &QPushButton::clicked, this, [this] { Said(run_.Pause()); });
  QObject::connect(resumeButton, &QPushButton::clicked, this, [this] { Said(run_.Resume()); });
  QObject::connect(nextButton, &QPushButton::clicked, this, [this] { Said(run_.Next()); });
  QObject::connect(stopButton, &QPushButton::clicked, this, [this] { Said(run_.Stop()); });
  QObject::connect(close, &QPushButton::clicked, this, &QDialog::close);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    // Only the program loaded changes by itself; the list is read again
    // when the dialog opens.
    Refresh();
  });
  timer_->start(1000);
  resize(640, 360);
}

// Whatever text the run returns replaces the last message, and the dialog then shows the run's new
// state at once rather than at the next tick.
void ProgramsDialog::Said(const QString& why) {
  messageLabel->setText(why);
  Refresh();
}

void ProgramsDialog::Refresh() {
  const QString selected = programList->currentItem()
                               ? programList->currentItem()->data(Qt::UserRole).toString()
                               : QString();
  const std::vector<programs::Found> found = run_.List();
  // The list is rebuilt only when the number of programs differs. The selection is kept by name,
  // else the first row is taken when there is one.
  if (static_cast<size_t>(programList->count()) != found.size()) {
    programList->clear();
    for (const programs::Found& f : found) {
      auto* item = new QListWidgetItem(f.name, programList);
      item->setData(Qt::UserRole, f.name);
      if (f.name == selected) programList->setCurrentItem(item);
    }
    if (!programList->currentItem() && programList->count() > 0) programList->setCurrentRow(0);
  }
  // With no program found, the steps text names the folders that were searched.
  if (found.empty())
    stepsLabel->setText(
        QStringLiteral("No program in %1.").arg(run_.Folders().join(QStringLiteral(", "))));

  const programs::RunnerStatus status = run_.Status();
  statusCaption->setText(
      status.phase == programs::RunnerStatus::Running  ? QStringLiteral("Running:")
      : status.phase == programs::RunnerStatus::Paused ? QStringLiteral("Paused:")
                                                       : QStringLiteral("Program:"));
  if (!status.plan) {
    statusLabel->setText(QStringLiteral("No program runs."));
  } else {
    // status.step counts from 1, so step 1 is steps[0].
    const programs::Step& step = status.plan->steps[static_cast<size_t>(status.step - 1)];
    QString text = QStringLiteral("%1, step %2 of %3: %4")
                       .arg(status.plan->name)
                       .arg(status.step)
                       .arg(status.plan->steps.size())
                       .arg(programs::StepText(step));
    if (status.phase == programs::RunnerStatus::Paused) text += QStringLiteral(" (paused)");
    if (status.plannedC)
      text += QStringLiteral("\nplanned %1 °C").arg(platform::FormatFixed1(*status.plannedC));
    if (status.leftMs) text += QStringLiteral(", %1 left in the step").arg(Left(*status.leftMs));
    if (!status.why.isEmpty()) text += QStringLiteral("\n") + status.why;
    statusLabel->setText(text);
  }
  const bool loaded = status.plan.has_value();
  const bool paused = status.phase == programs::RunnerStatus::Paused;
  // Start needs no plan loaded and a selected row. Pause needs a loaded plan that is not paused,
  // Resume needs a paused one, and Next and Stop need any loaded plan.
  startButton->setEnabled(!loaded && programList->currentItem());
  pauseButton->setEnabled(loaded && !paused);
  resumeButton->setEnabled(paused);
  nextButton->setEnabled(loaded);
  stopButton->setEnabled(loaded);
  // The plot is redrawn from the run's samples on every refresh, each second at least.
  plot->Show(run_.Samples());
}

void ProgramsDialog::ShowSelected() {
  QListWidgetItem* item = programList->currentItem();
  if (!item) return;
  // Load parses the named program; when it refuses, the fault's text is shown in place of the
  // steps.
  const programs::Parsed parsed = run_.Load(item->data(Qt::UserRole).toString());
  if (!parsed.plan) {
    stepsLabel->setText(QStringLiteral("Refused: ") + parsed.fault.Text());
    return;
  }
  QStringList lines;
  int n = 1;
  for (const programs::Step& step : parsed.plan->steps)
    lines << QStringLiteral("%1. %2").arg(n++).arg(programs::StepText(step));
  // The last line adds the plan's end and abort actions and whether it resumes by itself or waits
  // for the operator.
  lines << QStringLiteral("end %1, abort %2, resume %3")
               .arg(programs::ActionText(parsed.plan->end),
                    programs::ActionText(parsed.plan->abort),
                    parsed.plan->resume == programs::ResumeMode::Auto ? QStringLiteral("auto")
                                                                      : QStringLiteral("operator"));
  stepsLabel->setText(lines.join(u'\n'));
  // ShowSelected can run outside Refresh, so Start's state is set again here; the current row is
  // known to exist from the check above.
  startButton->setEnabled(!run_.Status().plan);
}

}  // namespace app
