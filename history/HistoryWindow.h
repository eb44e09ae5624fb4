// quorvin-history's window: the plot of a record folder, views of the last
// hour, day and week of the record or any range, the readout under the
// pointer, what was not read, and the exports. It polls the folder every
// refresh (2 s) and, while a view of the newest rows is shown, follows
// them. It reads the record through RecordReader, and through summaries
// (history/Summaries.h) where a range is too wide for every row: it holds
// only the days around the range shown, at the resolution it draws. A
// record folder that holds named modules' records (history/Modules.h) gets
// a choice of module in the tool bar.
#ifndef QUORVIN_HISTORY_HISTORYWINDOW_H
#define QUORVIN_HISTORY_HISTORYWINDOW_H

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <optional>

#include "history/NoteList.h"
#include "history/PlotView.h"
#include "history/RecordModel.h"
#include "history/Summaries.h"
#include "record/RecordReader.h"

namespace history {

class HistoryWindow : public QMainWindow {
 public:
  // Shows the default module's record in the record folder `folder`.
  explicit HistoryWindow(const QString& folder, QWidget* parent = nullptr);

  // The clock (UTC milliseconds since the epoch; by default the system's)
  // that tells today and which rows lie far ahead. Set it before a view.
  void SetClock(std::function<int64_t()> utcMsNow);

  // Views: the last `seconds` of the record, following new rows; the first
  // view, which follows the newest day of the record, or all of it while it
  // is shorter; or a fixed range of keys (seconds since the epoch).
  void ShowLast(double seconds);
  void ShowNewest();
  void ShowRange(double from, double to);
  void ShowWhole();

  // Reads what was added to the folder and draws it; the timer calls this
  // every refresh.
  void Poll();

  // Shows `module`'s record (a module's name; its folder need not be there
  // yet) in place of the one shown: read anew, in the same view (the newest
  // rows followed, or the same range). The module choice follows.
  void ShowModule(const QString& module);
  const QString& ModuleShown() const { return module_; }
  // The module choice: the modules of the record folder, and the one shown;
  // hidden while that is the default module alone.
  QComboBox* ModuleChoice() { return moduleBox_; }
  bool ModuleChoiceShown() const;

  PlotView* Plot() { return plot_; }
  const RecordModel& Model() const { return model_; }
  bool Following() const { return follow_.has_value(); }
  const QList<record::ReadNote>& Notes() const { return noteList_; }
  // The record's notes (the rows of kind note), listed beside the plot.
  NoteList* RecordNotes() { return noteDock_; }
  QString NotesText() const { return notes_->text(); }
  QString ReadoutText() const { return readout_->text(); }

 private:
  void BuildActions();
  void LoadDays(const QDate& first, const QDate& last);
  // Holds what a plot of keys `from` to `to` draws, at its resolution.
  void Fit(double from, double to);
  void DropRows();
  void ShowNewestRows(double seconds, bool fit);
  void Follow();
  void ShowNotes();
  void ShowReadout(double key, const record::Row* row);
  void ShowBucket(double key);
  void AskRange();
  void ExportPicture();
  void ExportRows();
  void BuildModuleChoice(QToolBar* bar);
  // Lists the record folder's modules in the choice again; called at each
  // refresh, so that a module that starts writing shows up.
  void ListModules();

  record::RecordReader reader_;
  Summaries summaries_;
  RecordModel model_;
  bool fitting_ = false;
  PlotView* plot_;
  QLabel* readout_;
  QLabel* notes_;
  NoteList* noteDock_;
  QTimer poll_;
  QDate loadedFrom_, loadedTo_;
  std::function<int64_t()> now_;
  // While following: the span shown, and whether a shorter record is shown
  // whole.
  struct FollowSpan {
    double seconds;
    bool fit;
  };
  std::optional<FollowSpan> follow_;
  QList<record::ReadNote> noteList_;
  QString recordFolder_;
  QString module_;
  QComboBox* moduleBox_ = nullptr;
  QAction* moduleChoice_ = nullptr;  // the box's place in the tool bar
};

// The refresh of the record's writer: the poll's period.
inline constexpr int kPollMs = 2000;

}  // namespace history

#endif
