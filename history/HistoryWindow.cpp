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

#include "history/EventLayer.h"
#include "history/Export.h"
#include "history/Modules.h"

namespace history {

namespace {

constexpr double kHour = 3600, kDay = 86400, kWeek = 7 * kDay;

QString Degrees(const std::optional<double>& value) {
  if (!value) return QStringLiteral("–");
  return QLocale().toString(*value, 'f', 1) + QStringLiteral(" °C");
}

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

QDate UtcDay(double key) {
  return QDateTime::fromSecsSinceEpoch(qint64(key), Qt::UTC).date();
}

}  // namespace

HistoryWindow::HistoryWindow(const QString& folder, QWidget* parent)
    : QMainWindow(parent),
      reader_(folder),
      now_([] { return int64_t(QDateTime::currentMSecsSinceEpoch()); }) {
  recordFolder_ = folder;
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
  BuildActions();

  plot_->onPointer = [this](double key, const record::Row* row) { ShowReadout(key, row); };
  plot_->onUserRange = [this] { follow_.reset(); };
  plot_->onWhole = [this] { ShowWhole(); };
  plot_->onFollow = [this] { ShowNewest(); };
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
  add(
      view, QStringLiteral("&All loaded"), QKeySequence(Qt::Key_Home), [this] { ShowWhole(); },
      false);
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
  connect(moduleBox_, &QComboBox::activated, this,
          [this](int index) { ShowModule(moduleBox_->itemText(index)); });
  ListModules();
}

void HistoryWindow::ListModules() {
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
  moduleBox_->setCurrentIndex(int(modules.indexOf(module_)));
  moduleChoice_->setVisible(modules.size() > 1);
}

bool HistoryWindow::ModuleChoiceShown() const {
  return moduleChoice_->isVisible();
}

void HistoryWindow::ShowModule(const QString& module) {
  if (module == module_) return;
  module_ = module;
  const QString folder = ModuleFolder(recordFolder_, module);
  setWindowTitle(module == QLatin1StringView(kDefaultModule)
                     ? QStringLiteral("Quorvin History – %1").arg(folder)
                     : QStringLiteral("Quorvin History – %1 (%2)").arg(folder, module));
  ListModules();
  // Another folder, read from its start: nothing of the last module's rows
  // or notes stays.
  const bool viewing = loadedFrom_.isValid();
  reader_ = record::RecordReader(folder);
  reader_.SetClock(now_);
  model_.Clear();
  noteList_.clear();
  loadedFrom_ = loadedTo_ = QDate();
  if (!viewing) return;
  if (follow_) {
    ShowNewestRows(follow_->seconds, follow_->fit);
  } else {
    const QCPRange shown = plot_->Range();
    ShowRange(shown.lower, shown.upper);
  }
}

void HistoryWindow::LoadDays(const QDate& first, const QDate& last) {
  if (first == loadedFrom_ && last == loadedTo_) return;
  loadedFrom_ = first;
  loadedTo_ = last;
  reader_.SetDays(first, last);
  Poll();
}

void HistoryWindow::SetClock(std::function<int64_t()> utcMsNow) {
  now_ = utcMsNow;
  reader_.SetClock(std::move(utcMsNow));
}

void HistoryWindow::ShowLast(double seconds) {
  ShowNewestRows(seconds, false);
}

void HistoryWindow::ShowNewest() {
  ShowNewestRows(kDay, true);
}

void HistoryWindow::ShowNewestRows(double seconds, bool fit) {
  follow_ = FollowSpan{seconds, fit};
  // The record's last week, and a day more as a file's name is its
  // writer's local date; from the newest day file on, so that a record
  // copied from another PC shows its own last hour, day or week. A day
  // file far ahead (a clock set wrong for a while) is no newest day.
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  QDate latest = record::RecordReader::LatestDay(reader_.Folder(), today);
  if (!latest.isValid()) latest = today;
  const QDate first = latest.addDays(-9);
  if (!loadedFrom_.isValid() || loadedFrom_ > first || loadedTo_.isValid())
    LoadDays(first, QDate());
  Follow();
}

void HistoryWindow::ShowRange(double from, double to) {
  follow_.reset();
  const QDate first = UtcDay(from).addDays(-1), last = UtcDay(to).addDays(1);
  const bool loaded =
      loadedFrom_.isValid() && loadedFrom_ <= first && (!loadedTo_.isValid() || loadedTo_ >= last);
  const QDate today = QDateTime::fromMSecsSinceEpoch(now_(), Qt::UTC).date();
  if (!loaded) LoadDays(first, last >= today ? QDate() : last);
  plot_->ShowRange(from, to);
}

void HistoryWindow::ShowWhole() {
  follow_.reset();
  if (const auto span = model_.Span())
    plot_->ShowRange(span->first, std::max(span->second, span->first + 60));
}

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
  record::RecordReader::Batch batch = reader_.Poll();
  if (batch.restart) model_.Clear();
  const bool added = !batch.rows.empty();
  model_.Append(std::move(batch.rows));
  if (follow_)
    Follow();
  else if (added || batch.restart)
    plot_->Redraw();

  noteList_ = reader_.Notes();
  if (noteList_.isEmpty()) {
    notes_->clear();
    notes_->setToolTip(QString());
    return;
  }
  QStringList files, lines;
  for (const record::ReadNote& note : noteList_) {
    if (!note.file.isEmpty() && !files.contains(note.file)) files.append(note.file);
    lines.append(note.file.isEmpty() ? QStringLiteral("%1: %2").arg(reader_.Folder(), note.what)
                                     : QStringLiteral("%1: %2").arg(note.file, note.what));
  }
  const qsizetype skipped = reader_.SkippedRows();
  QString text;
  if (files.isEmpty())
    text = noteList_.front().what;
  else
    text = QStringLiteral("Not read: %1 %2 in %3")
               .arg(skipped)
               .arg(skipped == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
               .arg(files.join(QStringLiteral(", ")));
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

void HistoryWindow::ShowReadout(double, const record::Row* row) {
  if (!row) {
    readout_->clear();
    return;
  }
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
  if (b > a) ShowRange(a, b);
}

void HistoryWindow::ExportPicture() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export PNG"),
                                                    QStringLiteral("quorvin-history.png"),
                                                    QStringLiteral("PNG pictures (*.png)"));
  if (file.isEmpty()) return;
  QString error;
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
  const QCPRange shown = plot_->Range();
  if (!ExportCsv(model_, shown.lower, shown.upper, file, &error))
    QMessageBox::warning(this, QStringLiteral("Export CSV"),
                         QStringLiteral("%1 could not be written: %2").arg(file, error));
}

}  // namespace history
