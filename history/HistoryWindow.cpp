/*
 * The window keeps one RecordModel, fed either with rows through a RecordReader or with summaries
 * when LevelFor, given the range's width and the plot's columns, says the range is too wide for
 * rows. summaries_.Loaded() tells which of the two feeds the model, and loadedFrom_/loadedTo_ tell
 * which days of rows are held. Each view sets or clears follow_ and then goes through Fit or
 * ShowNewestRows, which decide what to hold and load it. Poll, run by the timer, reads what was
 * added, refills the model, follows or redraws, and updates the status notes. ShowModule swaps the
 * reader and the summaries and replays the view that was shown.
 */
#include "history/HistoryWindow.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <cmath>

#include "history/EventLayer.h"
#include "history/Export.h"
#include "history/Modules.h"

namespace history {

namespace {

// In seconds, as the plot's keys are seconds since the epoch.
constexpr double kHour = 3600, kDay = 86400, kWeek = 7 * kDay;

QString Degrees(const std::optional<double>& value) {
  if (!value) return QStringLiteral("–");
  return QLocale().toString(*value, 'f', 1) + QStringLiteral(" °C");
}

// Only a Reading shows a temperature; None, and any state the switch does not name, falls through
// to the dash.
QString SensorText(const record::SensorCell& cell) {
  switch (cell.state) {
    case record::SensorState::Reading:
      return Degrees(cell.celsius);
    case record::SensorState::Held:
      return QStringLiteral("held");
    case record::SensorState::NoReply:
      return QStringLiteral("no reply");
    case record::SensorState::Open:
      return QStringLiteral("open");
    case record::SensorState::None:
      break;
  }
  return QStringLiteral("–");
}

}  // namespace

// The reader and the summaries start on the same folder; now_ is the system clock until SetClock
// replaces it.
HistoryWindow::HistoryWindow(const QString& folder, QWidget* parent)
    : QMainWindow(parent),
      reader_(folder),
      summaries_(folder, record::SummaryFolder(folder)),
      now_([] { return int64_t(QDateTime::currentMSecsSinceEpoch()); }) {
  recordFolder_ = folder;
  // module_ starts as the default module, and ListModules lists it even when the folder holds no
  // such module yet.
  module_ = QString::fromLatin1(kDefaultModule);
  setWindowTitle(QStringLiteral("Quorvin History – %1").arg(folder));
  plot_ = new PlotView(model_, this);
  setCentralWidget(plot_);
  readout_ = new QLabel(this);
  notes_ = new QLabel(this);
  notes_->setTextFormat(Qt::PlainText);
  notes_->setStyleSheet(QStringLiteral("color: #a05000"));
  statusBar()->addWidget(readout_, 1);
  statusBar()->addPermanentWidget(notes_);
  noteDock_ = new NoteList(this);
  addDockWidget(Qt::RightDockWidgetArea, noteDock_);
  BuildActions();

  // When the plot raises onThinned, the dock lists the model's events again.
  plot_->onThinned = [this] { noteDock_->Show(model_.Events()); };
  // Choosing a note centres the view on it and keeps the shown width: with a width of 3600 s and
  // key 10000 the view becomes 8200 to 11800.
  noteDock_->onChosen = [this](double key) {
    const QCPRange shown = plot_->Range();
    ShowRange(key - shown.size() / 2, key + shown.size() / 2);
  };
  plot_->onPointer = [this](double key, const record::Row* row) { ShowReadout(key, row); };
  // A pan or zoom by the user ends following; onRange then lets Fit load what the new range needs.
  plot_->onUserRange = [this] { follow_.reset(); };
  plot_->onRange = [this](double from, double to) { Fit(from, to); };
  plot_->onWhole = [this] { ShowWhole(); };
  plot_->onFollow = [this] { ShowNewest(); };
  // Both slots hang on the same timeout; Qt runs them in the order they were connected, so Poll
  // runs before ListModules on each tick.
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  connect(&poll_, &QTimer::timeout, this, [this] { ListModules(); });
  poll_.start(kPollMs);
  resize(1000, 560);
}

void HistoryWindow::BuildActions() {
  QToolBar* bar = addToolBar(QStringLiteral("View"));
  bar->setMovable(false);
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  // Makes a menu action with its shortcut and slot, and puts it on the tool bar as well unless
  // onBar is false.
  const auto add = [&](QMenu* menu, const QString& text, const QKeySequence& keys, auto what,
                       bool onBar = true) {
    QAction* action = menu->addAction(text);
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, what);
    if (onBar) bar->addAction(action);
    return action;
  };
  add(view, QStringLiteral("Last &hour"), QKeySequence(Qt::CTRL | Qt::Key_1),
      [this] { ShowLast(kHour); });
  add(view, QStringLiteral("Last &day"), QKeySequence(Qt::CTRL | Qt::Key_2),
      [this] { ShowLast(kDay); });
  add(view, QStringLiteral("Last &week"), QKeySequence(Qt::CTRL | Qt::Key_3),
      [this] { ShowLast(kWeek); });
  add(view, QStringLiteral("&Range…"), QKeySequence(Qt::CTRL | Qt::Key_R), [this] { AskRange(); });
  // Menu only, on the Home key.
  add(
      view, QStringLiteral("&Whole record"), QKeySequence(Qt::Key_Home), [this] { ShowWhole(); },
      false);
  view->addAction(noteDock_->toggleViewAction());
  bar->addSeparator();
  add(file, QStringLiteral("Export &PNG…"), QKeySequence(Qt::CTRL | Qt::Key_E),
      [this] { ExportPicture(); });
  add(file, QStringLiteral("Export &CSV…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
      [this] { ExportRows(); });
  file->addSeparator();
  add(
      file, QStringLiteral("What was &not read…"), QKeySequence(), [this] { ShowNotes(); }, false);
  add(
      file, QStringLiteral("&Quit"), QKeySequence::Quit, [this] { close(); }, false);
  // Built last, so the module choice sits after the export buttons on the bar.
  BuildModuleChoice(bar);
}

void HistoryWindow::BuildModuleChoice(QToolBar* bar) {
  auto* choice = new QWidget(bar);
  auto* layout = new QHBoxLayout(choice);
  layout->setContentsMargins(8, 0, 0, 0);
  auto* label = new QLabel(QStringLiteral("&Module:"), choice);
  moduleBox_ = new QComboBox(choice);
  moduleBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  label->setBuddy(moduleBox_);
  layout->addWidget(label);
  layout->addWidget(moduleBox_);
  moduleChoice_ = bar->addWidget(choice);
  // activated is raised only by the user's choice, so the setCurrentIndex in ListModules never
  // switches the module.
  connect(moduleBox_, &QComboBox::activated, this,
          [this](int index) { ShowModule(moduleBox_->itemText(index)); });
  ListModules();
}

void HistoryWindow::ListModules() {
  // The module shown is kept in the list even while its folder is missing, so the box can still
  // show it.
  QStringList modules = ModulesIn(recordFolder_);
  if (!modules.contains(module_)) modules << module_;
  QStringList listed;
  for (int i = 0; i < moduleBox_->count(); ++i) listed << moduleBox_->itemText(i);
  if (listed != modules) {
    // Rebuilt only when the list changed, so that an open list is left be.
    const QSignalBlocker quiet(moduleBox_);
    moduleBox_->clear();
    moduleBox_->addItems(modules);
  }
  // indexOf always finds module_, as it was added above if missing.
  moduleBox_->setCurrentIndex(int(modules.indexOf(module_)));
  // With one module only, the choice is hidden.
  moduleChoice_->setVisible(modules.size() > 1);
}

bool HistoryWindow::ModuleChoiceShown() const {
  return moduleChoice_->isVisible();
}

void HistoryWindow::ShowModule(const QString& module) {
  // Choosing the module already shown reads nothing again.
  if (module == module_) return;
  module_ = module;
  const QString folder = ModuleFolder(recordFolder_, module);
  setWindowTitle(module == QLatin1StringView(kDefaultModule)
                     ? QStringLiteral("Quorvin History – %1").arg(folder)
                     : QStringLiteral("Quorvin History – %1 (%2)").arg(folder, module));
  ListModules();
  // Another folder, read from its start: nothing of the last module's rows
  // or notes stays. The window shows something once it has drawn rows or
  // summaries, or follows the newest rows.
  const bool viewing = loadedFrom_.isValid() || summaries_.Loaded() || follow_.has_value();
  // A fresh reader starts without the injected clock, so the clock is set again; the same holds
  // for the summaries.
  reader_ = record::RecordReader(folder);
  reader_.SetClock(now_);
  // Its own summaries too: a cache is a folder's.
  summaries_ = Summaries(folder, record::SummaryFolder(folder));
  summaries_.SetClock(now_);
  model_.Clear();
  noteList_.clear();
  loadedFrom_ = loadedTo_ = QDate();
  // With nothing shown yet, the first view will do the loading.
  if (!viewing) return;
  // Following is replayed with its own span and fit; otherwise the same range goes through
  // ShowRange, whose Fit loads anew because the held days were just cleared.
  if (follow_) {
    ShowNewestRows(follow_->seconds, follow_->fit);
  } else {
    const QCPRange shown = plot_->Range();
    ShowRange(shown.lower, shown.upper);
  }
  // The new module's notes at once, whether its view came from rows or from
  // summaries (which otherwise say theirs at the next poll).
  Poll();
}

void HistoryWindow::LoadDays(const QDate& first, const QDate& last) {
  // Leaving summaries clears them and the model, so that Poll reads rows again.
  if (summaries_.Loaded()) {
    summaries_.Clear();
    model_.Clear();
  }
  // The same days held already: nothing is read again.
  if (first == loadedFrom_ && last == loadedTo_) return;
  loadedFrom_ = first;
  loadedTo_ = last;
  // The rows held go before the new days are read, not after: they are
  // read anew whole.
  model_.Clear();
  reader_.SetDays(first, last);
  // Reads the new days at once instead of waiting for the timer.
  Poll();
}

void HistoryWindow::DropRows() {
  // No rows held: there is nothing to drop.
  if (!loadedFrom_.isValid() && !loadedTo_.isValid()) return;
  loadedFrom_ = loadedTo_ = QDate();
  // A new reader forgets how far the old one had read; it needs the clock again.
  reader_ = record::RecordReader(reader_.Folder());
  reader_.SetClock(now_);
  model_.Clear();
}

void HistoryWindow::Fit(double from, double to) {
  // fitting_ stops a nested call while loading; an empty or reversed range (to ≤ from) is ignored.
  if (fitting_ || !(to > from)) return;
  fitting_ = true;
  const double width = to - from;
  const int level = LevelFor(width, plot_->Columns());
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  // What the range needs (a file's name is its writer's local date: a day
  // more on each side), and what is loaded: of summaries, that and a width
  // more on each side, so that panning reads again only now and then; of
  // rows, the days it needs alone (a day's margin already), as rows are
  // what costs memory.
  const QDate needFirst = UtcDay(from).addDays(-1), needLast = UtcDay(to).addDays(1);
  // Example: a one-day width from noon of day D to noon of D+1 loads summaries for D-2 to D+2, and
  // rows for D-1 to D+2 alone.
  const double margin = level == kRows ? 0 : width;
  QDate first = UtcDay(from - margin).addDays(-1), last = UtcDay(to + margin).addDays(1);
  // A range reaching today is left open at its end, so days still being written keep being read.
  if (last >= today) last = QDate();
  if (level == kRows) {
    // Rows count as held only while summaries are not in use and the held days cover needFirst to
    // needLast; an open loadedTo_ covers any end.
    const bool loaded = !summaries_.Loaded() && loadedFrom_.isValid() && loadedFrom_ <= needFirst &&
                        (!loadedTo_.isValid() || loadedTo_ >= needLast);
    if (!loaded) LoadDays(first, last);
  } else {
    // Summaries count as held when they are at the same level and cover the days needed; an open
    // Last covers any end.
    const bool loaded = summaries_.Level() == level && summaries_.First() <= needFirst &&
                        (!summaries_.Last().isValid() || summaries_.Last() >= needLast);
    if (!loaded) {
      // Rows are dropped first, so the model holds summaries alone.
      DropRows();
      summaries_.Load(first, last, level);
      summaries_.Fill(model_);
      // Draws the refilled model now rather than at the next poll.
      plot_->Redraw();
    }
  }
  fitting_ = false;
}

// The reader and the summaries share the window's clock, so all of them agree on today.
void HistoryWindow::SetClock(std::function<int64_t()> utcMsNow) {
  now_ = utcMsNow;
  reader_.SetClock(utcMsNow);
  summaries_.SetClock(std::move(utcMsNow));
}

void HistoryWindow::ShowLast(double seconds) {
  ShowNewestRows(seconds, false);
}

void HistoryWindow::ShowNewest() {
  ShowNewestRows(kDay, true);
}

void HistoryWindow::ShowNewestRows(double seconds, bool fit) {
  // Set first, so that the Poll inside LoadDays and the Follow below both follow.
  follow_ = FollowSpan{seconds, fit};
  // The record's last week, and a day more as a file's name is its
  // writer's local date; from the newest day file on, so that a record
  // copied from another PC shows its own last hour, day or week. A day
  // file far ahead (a clock set wrong for a while) is no newest day.
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  QDate latest = record::RecordReader::LatestDay(reader_.Folder(), today);
  if (!latest.isValid()) latest = today;
  // With a week, first is latest minus 9 days; with an hour, ceil(1/24) is 1, so latest minus 3.
  const QDate first = latest.addDays(-2 - int(std::ceil(seconds / kDay)));
  const int level = LevelFor(seconds, plot_->Columns());
  if (level == kRows) {
    // Reloads unless the rows held start by first and are open-ended.
    if (!loadedFrom_.isValid() || loadedFrom_ > first || loadedTo_.isValid())
      LoadDays(first, QDate());
  } else if (summaries_.Level() != level || summaries_.First() > first ||
             summaries_.Last().isValid()) {
    DropRows();
    summaries_.Load(first, QDate(), level);
    summaries_.Fill(model_);
  }
  Follow();
}

void HistoryWindow::ShowRange(double from, double to) {
  // Following ends before Fit, and the plot's range is set after it, so the data is loaded before
  // it is drawn.
  follow_.reset();
  Fit(from, to);
  plot_->ShowRange(from, to);
}

void HistoryWindow::ShowWhole() {
  follow_.reset();
  // The whole record: from its first day file to its newest.
  const auto days = record::StampDays(reader_.Folder(), QDate(), QDate());
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  const QDate latest = record::RecordReader::LatestDay(reader_.Folder(), today);
  if (!days.empty() && latest.isValid()) {
    // The first Fit loads the whole span of day files, with a day's margin on each side. The
    // model's span then gives the exact range, and a second Fit may pick another level. The 60 s
    // minimum gives a single row a width that Fit accepts.
    const double from = double(days.begin()->first.startOfDay(Qt::UTC).toSecsSinceEpoch()) - kDay;
    const double to = double(latest.endOfDay(Qt::UTC).toSecsSinceEpoch()) + kDay;
    Fit(from, to);
  }
  if (const auto span = model_.Span()) {
    const double from = span->first, to = std::max(span->second, span->first + 60);
    Fit(from, to);
    plot_->ShowRange(from, to);
  }
}

// With fit and rows, NewestRange chooses the view; otherwise it ends at the newest row, or at now
// when there is none, and reaches `seconds` back.
void HistoryWindow::Follow() {
  if (!follow_) return;
  const auto span = model_.Span();
  if (span && follow_->fit) {
    const auto [from, to] = NewestRange(*span, follow_->seconds);
    plot_->ShowRange(from, to);
    return;
  }
  const double end = span ? span->second : double(now_()) / 1000.0;
  plot_->ShowRange(end - follow_->seconds, end);
}

void HistoryWindow::Poll() {
  bool changed = false;
  // Only one source is polled: the summaries while loaded, otherwise the reader.
  if (summaries_.Loaded()) {
    changed = summaries_.Poll();
    if (changed) summaries_.Fill(model_);
    noteList_ = summaries_.Notes();
  } else {
    record::RecordReader::Batch batch = reader_.Poll();
    // A restart clears the model before the batch is appended, so rows read anew are not held
    // twice.
    if (batch.restart) model_.Clear();
    changed = !batch.rows.empty() || batch.restart;
    model_.Append(std::move(batch.rows));
    noteList_ = reader_.Notes();
  }
  // Following moves the view, which draws; otherwise the plot is redrawn only on a change.
  if (follow_)
    Follow();
  else if (changed)
    plot_->Redraw();

  if (noteList_.isEmpty()) {
    notes_->clear();
    notes_->setToolTip(QString());
    return;
  }
  QStringList files, lines;
  for (const record::ReadNote& note : noteList_) {
    // Files are listed once each, in the order first seen; a note with no file is listed under the
    // folder in the tool tip.
    if (!note.file.isEmpty() && !files.contains(note.file)) files.append(note.file);
    lines.append(note.file.isEmpty() ? QStringLiteral("%1: %2").arg(reader_.Folder(), note.what)
                                     : QStringLiteral("%1: %2").arg(note.file, note.what));
  }
  qsizetype skipped = 0;
  for (const record::ReadNote& note : noteList_) skipped += note.rows;
  QString text;
  // When no note names a file, the first note's text is shown alone.
  if (files.isEmpty())
    text = noteList_.front().what;
  else
    text = QStringLiteral("Not read: %1 %2 in %3")
               .arg(skipped)
               .arg(skipped == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
               .arg(files.join(QStringLiteral(", ")));
  // Longer text is cut to 117 characters plus an ellipsis: 118 in all.
  if (text.size() > 120) text = text.left(117) + QStringLiteral("…");
  notes_->setText(text);
  notes_->setToolTip(lines.join(u'\n'));
}

void HistoryWindow::ShowNotes() {
  QStringList lines;
  for (const record::ReadNote& note : noteList_)
    lines.append(QStringLiteral("%1: %2").arg(note.file.isEmpty() ? reader_.Folder() : note.file,
                                              note.what));
  QMessageBox::information(this, QStringLiteral("What was not read"),
                           lines.isEmpty()
                               ? QStringLiteral("Every line of every day file was read.")
                               : lines.join(u'\n'));
}

void HistoryWindow::ShowReadout(double key, const record::Row* row) {
  // With no row under the pointer in a summaries view, the bucket is read out instead; a key of 0
  // counts as no pointer.
  if (!row && key != 0 && summaries_.Loaded()) return ShowBucket(key);
  if (!row) {
    readout_->clear();
    return;
  }
  // Without a time spec this is local time, so the readout shows local time and its zone's
  // abbreviation.
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(row->utcMs);
  QString text = at.toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss")) + u' ' +
                 at.timeZoneAbbreviation() + QStringLiteral("   sensor 1: ") +
                 SensorText(row->sensors[0]);
  if (model_.Dual()) text += QStringLiteral("   sensor 2: ") + SensorText(row->sensors[1]);
  text += QStringLiteral("   set point: ") + Degrees(row->setPoint);
  if (row->lowLimit || row->highLimit)
    text +=
        QStringLiteral("   limits: %1 to %2").arg(Degrees(row->lowLimit), Degrees(row->highLimit));
  if (row->kind == record::Kind::Start || row->kind == record::Kind::Stop)
    text += QStringLiteral("   ") + record::KindWord(row->kind);
  if (!row->event.isEmpty())
    text += QStringLiteral("   ") + EventLayer::TextOf(row->event, row->kind == record::Kind::Alarm
                                                                       ? AlarmName(*row)
                                                                       : QString());
  readout_->setText(text);
}

void HistoryWindow::ShowBucket(double key) {
  // Zoomed out there are no rows to read out: the minute or hour under the
  // pointer, each sensor's lowest, highest and mean in it.
  const record::SummaryBucket* buckets[2] = {summaries_.BucketAt(key, 0),
                                             summaries_.BucketAt(key, 1)};
  // The time comes from whichever sensor has a bucket there.
  const record::SummaryBucket* any = buckets[0] ? buckets[0] : buckets[1];
  if (!any) {
    readout_->clear();
    return;
  }
  const QDateTime from = QDateTime::fromSecsSinceEpoch(qint64(any->start));
  // The bucket's length comes from kBucketSeconds, indexed by the summaries' level.
  const QDateTime to = from.addSecs(record::kBucketSeconds[summaries_.Level()]);
  QString text = from.toString(QStringLiteral("ddd yyyy-MM-dd HH:mm")) + QStringLiteral("–") +
                 to.toString(QStringLiteral("HH:mm")) + u' ' + from.timeZoneAbbreviation();
  for (int s = 0; s < (model_.Dual() ? 2 : 1); ++s) {
    const record::SummaryBucket* b = buckets[s];
    text += QStringLiteral("   sensor %1: ").arg(s + 1);
    text += b ? QStringLiteral("%1 to %2, mean %3")
                    .arg(Degrees(b->low), Degrees(b->high), Degrees(b->sum / b->count))
              : QStringLiteral("–");
  }
  readout_->setText(text);
}

void HistoryWindow::AskRange() {
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Show a range"));
  auto* layout = new QFormLayout(&dialog);
  const QCPRange shown = plot_->Range();
  auto* from = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(qint64(shown.lower)), &dialog);
  auto* to = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(qint64(shown.upper)), &dialog);
  for (QDateTimeEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  layout->addRow(QStringLiteral("From:"), from);
  layout->addRow(QStringLiteral("To:"), to);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  const double a = double(from->dateTime().toSecsSinceEpoch());
  const double b = double(to->dateTime().toSecsSinceEpoch());
  // Only a range running forward is shown; an equal or reversed pair is dropped without a word.
  if (b > a) ShowRange(a, b);
}

void HistoryWindow::ExportPicture() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export PNG"),
                                                    QStringLiteral("quorvin-history.png"),
                                                    QStringLiteral("PNG pictures (*.png)"));
  if (file.isEmpty()) return;
  QString error;
  // The picture is drawn at the plot's present size on screen.
  if (!ExportPng(plot_->Picture(plot_->width(), plot_->height()), file, &error))
    QMessageBox::warning(this, QStringLiteral("Export PNG"),
                         QStringLiteral("%1 could not be written: %2").arg(file, error));
}

void HistoryWindow::ExportRows() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                                    QStringLiteral("quorvin-history.csv"),
                                                    QStringLiteral("CSV files (*.csv)"));
  if (file.isEmpty()) return;
  QString error;
  // From the rows, never from summaries: read again for the range shown.
  const QCPRange shown = plot_->Range();
  record::RecordReader reader(reader_.Folder());
  reader.SetClock(now_);
  reader.SetDays(UtcDay(shown.lower).addDays(-1), UtcDay(shown.upper).addDays(1));
  RecordModel rows;
  rows.Append(reader.Poll().rows);
  if (!ExportCsv(rows, shown.lower, shown.upper, file, &error))
    QMessageBox::warning(this, QStringLiteral("Export CSV"),
                         QStringLiteral("%1 could not be written: %2").arg(file, error));
}

}  // namespace history
