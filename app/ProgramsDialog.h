// The Programs dialog: the set-point programs found (each with its steps,
// or why its file is refused), the program loaded with its running step,
// the time left in it and why it waits, a small plot of its plan with
// sensor 1's readings, and Start, Pause, Resume, Next and Stop. It shows
// and asks; the program run (session::ProgramRun) decides and does.
//
// One dialog a window, not modal: the module is read and the picture saved
// while it is open. It looks at the run once a second.
#ifndef QUORVIN_APP_PROGRAMSDIALOG_H
#define QUORVIN_APP_PROGRAMSDIALOG_H

#include <QDialog>
#include <QWidget>
#include <vector>

#include "session/ProgramRun.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace app {

// The plan and the readings of the program loaded, drawn small.
class PlanPlot : public QWidget {
 public:
  explicit PlanPlot(QWidget* parent);
  void Show(std::vector<session::ProgramRun::Sample> samples);

  // Where the lines are drawn: below the legend and the axis' unit, above
  // the time axis, so that no text lies over a line.
  QRectF Area() const;
  // The time axis' labels, first to last (local time: "HH:mm", with the
  // seconds when the samples span less than ten minutes, with the day when
  // they span more than a day); empty with fewer than two samples.
  QStringList TimeLabels() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<session::ProgramRun::Sample> samples_;
};

class ProgramsDialog : public QDialog {
 public:
  // `run` must outlive the dialog.
  ProgramsDialog(QWidget* parent, session::ProgramRun& run);

  // Reads the run again (the list of programs, the one loaded).
  void Refresh();

  // The controls a test drives.
  QListWidget* programList;
  QLabel* stepsLabel;
  QLabel* statusCaption;  // "Running:", "Paused:" or "Program:" over the status
  QLabel* statusLabel;
  QLabel* messageLabel;
  PlanPlot* plot;
  QPushButton* startButton;
  QPushButton* pauseButton;
  QPushButton* resumeButton;
  QPushButton* nextButton;
  QPushButton* stopButton;

 private:
  void ShowSelected();
  void Said(const QString& why);

  session::ProgramRun& run_;
  QTimer* timer_;
};

}  // namespace app

#endif
