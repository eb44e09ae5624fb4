/*
 * Shows the engine's active alarms and lets the operator edit and apply the alarm settings. The
 * constructor builds the list and a form whose boxes take their ranges, units and help from the
 * settings table. It then fills the boxes through Show, lists the alarms and registers as a
 * listener, so each engine event relists them through ListActive. Edited reads the boxes back into
 * settings, and Problem checks the pairs and gaps the boxes cannot hold alone. OnApply hands only
 * settings that passed that check to the apply callback.
 */
#include "app/AlarmsDialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "record/RecordFormat.h"

namespace app {

namespace {

using alarms::ActiveAlarm;
using alarms::AlarmSettingKey;
using alarms::AlarmSettings;
using alarms::Kind;
using alarms::SettingKey;

// The box for a temperature (hundredths) or a time (whole seconds), with
// the key's range, unit and help. A range whose low end is left out starts
// one step above it; one that lets 0 in besides starts at 0, and Problem()
// names the gap.
QDoubleSpinBox* Spin(const AlarmSettingKey& key) {
  // Any field but a time is treated as a temperature here. In this file only double and optional
  // temperature fields reach this branch.
  const bool celsius = !std::holds_alternative<int64_t AlarmSettings::*>(key.field);
  const int decimals = celsius ? 2 : 0;
  auto* spin = new QDoubleSpinBox;
  // For example, band_c (0 to 100, low end left out) gives 0.01 to 100. repeat_s (30 to a day, 0
  // too) gives 0 to 86400, so 1 to 29 s can be entered and only Problem refuses them.
  spin->setRange(key.zeroToo ? 0 : key.low + (key.lowOpen ? std::pow(10.0, -decimals) : 0),
                 key.high);
  spin->setDecimals(decimals);
  spin->setSuffix(QLatin1Char(' ') + QString::fromUtf8(key.unit));
  spin->setAccelerated(true);
  if (celsius) spin->setSingleStep(0.1);
  spin->setToolTip(QString::fromUtf8(key.help));
  return spin;
}

// A switch's check box, with its key's help.
QCheckBox* Switch(const QString& text, const AlarmSettingKey& key) {
  auto* box = new QCheckBox(text);
  box->setToolTip(QString::fromUtf8(key.help));
  return box;
}

double ToSeconds(int64_t ms) {
  return static_cast<double>(ms) / 1000;
}

int64_t ToMs(const QDoubleSpinBox* spin) {
  // The boxes hold seconds and the engine keeps milliseconds, so 1800 s gives 1800000.
  return std::llround(spin->value() * 1000);
}

// A control and the check box that turns it on, on one row.
QWidget* Row(QCheckBox* on, QWidget* value) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(on);
  if (value) layout->addWidget(value, 1);
  // Only a toggle changes the enabled state, so a check box set to the state it already has leaves
  // its control alone. Show therefore sets that state itself.
  QObject::connect(on, &QCheckBox::toggled, value, &QWidget::setEnabled);
  return row;
}

QString SinceText(int64_t raisedMs, int64_t nowMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(raisedMs);
  // Compares local dates. An alarm raised today shows only its time; an older one also shows its
  // date.
  const bool today = at.date() == QDateTime::fromMSecsSinceEpoch(nowMs).date();
  return at.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString ActiveAlarmsText(const std::vector<ActiveAlarm>& active) {
  // The alarm that asks the operator to act leads: a title cut short, by
  // the window manager or by "more", keeps it.
  std::vector<ActiveAlarm> ordered = active;
  // Back, the one kind that asks for action, moves to the front. stable_partition keeps the rest
  // in the engine's order.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const ActiveAlarm& alarm) { return alarms::AsksForAction(alarm.kind); });
  QStringList titles;
  for (const ActiveAlarm& alarm : ordered) titles << alarms::AlarmTitle(alarm.kind, alarm.sensor);
  // With five alarms the text is the first two titles and "3 more". Two or fewer are all listed.
  if (titles.size() > 2) {
    const qsizetype more = titles.size() - 2;
    titles.resize(2);
    titles << QStringLiteral("%1 more").arg(more);
  }
  return titles.join(QStringLiteral("; "));
}

AlarmsDialog::AlarmsDialog(QWidget* parent, alarms::AlarmEngine& engine, alarms::WallTime now,
                           Apply apply)
    : QDialog(parent), engine_(engine), now_(std::move(now)), apply_(std::move(apply)) {
  setWindowTitle(QStringLiteral("Quorvin Alarms"));
  setMinimumWidth(440);
  auto* layout = new QVBoxLayout(this);

  auto* activeBox = new QGroupBox(QStringLiteral("Active alarms"));
  auto* activeLayout = new QVBoxLayout(activeBox);
  activeList = new QTreeWidget;
  activeList->setColumnCount(4);
  activeList->setHeaderLabels({QStringLiteral("Alarm"), QStringLiteral("Since"),
                               QStringLiteral("Reading"), QStringLiteral("Acknowledged")});
  activeList->setRootIsDecorated(false);
  activeList->setMinimumHeight(90);
  activeList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Called before any alarm is listed, because it measures on a sample row that it adds and
  // removes itself.
  FitColumns();
  activeLayout->addWidget(activeList);
  auto* activeButtons = new QHBoxLayout;
  acknowledgeButton = new QPushButton(QStringLiteral("Acknowledge"));
  acknowledgeButton->setToolTip(
      QStringLiteral("The selected alarm, or every alarm when none is selected: its "
                     "notification stops repeating; it stays active until it clears"));
  dismissButton = new QPushButton(QStringLiteral("Dismiss \"Press Set\""));
  activeButtons->addWidget(acknowledgeButton);
  activeButtons->addWidget(dismissButton);
  activeButtons->addStretch();
  activeLayout->addLayout(activeButtons);
  layout->addWidget(activeBox);

  auto* settingsBox = new QGroupBox(QStringLiteral("Settings"));
  auto* form = new QFormLayout(settingsBox);
  BuildSettings(form);
  layout->addWidget(settingsBox);

  problemLabel = new QLabel;
  problemLabel->setWordWrap(true);
  problemLabel->setStyleSheet(QStringLiteral("color: #c00"));
  layout->addWidget(problemLabel);
  auto* bottom = new QHBoxLayout;
  appliedLabel = new QLabel;
  bottom->addWidget(appliedLabel, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close);
  applyButton = buttons->button(QDialogButtonBox::Apply);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);

  connect(acknowledgeButton, &QPushButton::clicked, this, [this] { OnAcknowledge(); });
  connect(dismissButton, &QPushButton::clicked, this, [this] { OnDismiss(); });
  connect(applyButton, &QPushButton::clicked, this, [this] { OnApply(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  // A selection change relists the alarms, which also refreshes the button states. ListActive
  // blocks the list's signals while it rebuilds, so this does not recurse.
  connect(activeList, &QTreeWidget::itemSelectionChanged, this, [this] { ListActive(); });

  // The settings are shown and the list filled before the dialog becomes a listener. From then on,
  // each engine event relists the alarms.
  Show(engine_.Settings());
  ListActive();
  engine_.AddListener(this);
  // "Applied." holds only for the settings as they were applied.
  for (QCheckBox* box : findChildren<QCheckBox*>())
    connect(box, &QCheckBox::toggled, appliedLabel, &QLabel::clear);
  for (QDoubleSpinBox* spin : findChildren<QDoubleSpinBox*>())
    connect(spin, &QDoubleSpinBox::valueChanged, appliedLabel, &QLabel::clear);
  connect(command_, &QLineEdit::textChanged, appliedLabel, &QLabel::clear);
}

void AlarmsDialog::FitColumns() {
  // The widest each column can hold: the longest title, a time on another
  // day, a reading of four digits, and each header. Measured on a sample
  // row with the list's own font and delegate, then taken out again.
  QString longestTitle;
  for (const Kind kind : {Kind::Deviation, Kind::BandNotReached, Kind::LimitHigh, Kind::LimitLow,
                          Kind::Lost, Kind::SetNotReached, Kind::Back, Kind::ProgramGuard}) {
    // Each title is built with AlarmEngine::kSensors as its sensor, and the one that measures
    // widest in the list's font is kept.
    const QString title = alarms::AlarmTitle(kind, alarms::AlarmEngine::kSensors);
    if (activeList->fontMetrics().horizontalAdvance(title) >
        activeList->fontMetrics().horizontalAdvance(longestTitle))
      longestTitle = title;
  }
  auto* sample =
      new QTreeWidgetItem(activeList, {longestTitle, QStringLiteral("2000-00-00 00:00:00"),
                                       QStringLiteral("-1000.0 \u00b0C"), QStringLiteral("yes")});
  QHeaderView* header = activeList->header();
  // The last column stretches into any width left over; the others stay fixed at their measured
  // size.
  header->setStretchLastSection(true);
  int width = 0;
  // QTreeView hides the hint its base class offers to all.
  const QAbstractItemView* view = activeList;
  for (int column = 0; column < activeList->columnCount(); ++column) {
    // Takes the wider of the cell and its header, so neither is cut off.
    const int fit = std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    header->resizeSection(column, fit);
    width += fit;
  }
  // The sample row is removed before any alarm is listed, and ListActive clears the list anyway.
  delete sample;
  // Room for the vertical scroll bar that many alarms bring.
  activeList->setMinimumWidth(width + 2 * activeList->frameWidth() +
                              style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

AlarmsDialog::~AlarmsDialog() {
  // Pairs with AddListener in the constructor, so the engine stops calling a dialog that no longer
  // exists.
  engine_.RemoveListener(this);
}

void AlarmsDialog::BuildSettings(QFormLayout* form) {
  enabled_ = Switch(QStringLiteral("Alarms on"), SettingKey<&AlarmSettings::enabled>());
  form->addRow(enabled_);
  deviation_ = Switch(QStringLiteral("Deviation: out of the set point \u00b1"),
                      SettingKey<&AlarmSettings::deviation>());
  band_ = Spin(SettingKey<&AlarmSettings::bandC>());
  form->addRow(Row(deviation_, band_));
  bandNotReached_ = Switch(QStringLiteral("Set point not reached within"),
                           SettingKey<&AlarmSettings::bandNotReached>());
  reach_ = Spin(SettingKey<&AlarmSettings::reachMs>());
  form->addRow(Row(bandNotReached_, reach_));
  // A limit's check box stands for the key's "none".
  highOn_ = Switch(QStringLiteral("High limit"), SettingKey<&AlarmSettings::limitHighC>());
  high_ = Spin(SettingKey<&AlarmSettings::limitHighC>());
  form->addRow(Row(highOn_, high_));
  lowOn_ = Switch(QStringLiteral("Low limit"), SettingKey<&AlarmSettings::limitLowC>());
  low_ = Spin(SettingKey<&AlarmSettings::limitLowC>());
  form->addRow(Row(lowOn_, low_));
  hold_ = Spin(SettingKey<&AlarmSettings::holdMs>());
  form->addRow(QStringLiteral("Out for at least"), hold_);
  deadband_ = Spin(SettingKey<&AlarmSettings::deadbandC>());
  form->addRow(QStringLiteral("Back inside by"), deadband_);
  clear_ = Spin(SettingKey<&AlarmSettings::clearMs>());
  form->addRow(QStringLiteral("Cleared after"), clear_);
  lost_ = Switch(QStringLiteral("Module lost: no reading for"), SettingKey<&AlarmSettings::lost>());
  lostAfter_ = Spin(SettingKey<&AlarmSettings::lostAfterMs>());
  form->addRow(Row(lost_, lostAfter_));
  setNotReached_ = Switch(QStringLiteral("A set point did not reach the module"),
                          SettingKey<&AlarmSettings::setNotReached>());
  form->addRow(setNotReached_);
  back_ = Switch(QStringLiteral("\"Press Set\" when the module is back"),
                 SettingKey<&AlarmSettings::back>());
  form->addRow(back_);
  notify_ = Switch(QStringLiteral("Desktop notifications, again every"),
                   SettingKey<&AlarmSettings::notify>());
  repeat_ = Spin(SettingKey<&AlarmSettings::repeatMs>());
  // At its minimum, 0, the box reads "never" instead of "0 s".
  repeat_->setSpecialValueText(QStringLiteral("never"));
  form->addRow(Row(notify_, repeat_));
  command_ = new QLineEdit;
  command_->setPlaceholderText(QStringLiteral("none"));
  command_->setToolTip(QString::fromUtf8(SettingKey<&AlarmSettings::command>().help));
  form->addRow(QStringLiteral("Command"), command_);
  commandTimeout_ = Spin(SettingKey<&AlarmSettings::commandTimeoutMs>());
  form->addRow(QStringLiteral("Command's time limit"), commandTimeout_);
}

void AlarmsDialog::Show(const AlarmSettings& s) {
  enabled_->setChecked(s.enabled);
  deviation_->setChecked(s.deviation);
  band_->setValue(s.bandC);
  bandNotReached_->setChecked(s.bandNotReached);
  reach_->setValue(ToSeconds(s.reachMs));
  highOn_->setChecked(s.limitHighC.has_value());
  // The values 40 and 0 only give an unset limit's box something to show. The box is disabled, and
  // Edited ignores it while its check box is off.
  high_->setValue(s.limitHighC.value_or(40));
  high_->setEnabled(s.limitHighC.has_value());
  lowOn_->setChecked(s.limitLowC.has_value());
  low_->setValue(s.limitLowC.value_or(0));
  low_->setEnabled(s.limitLowC.has_value());
  hold_->setValue(ToSeconds(s.holdMs));
  deadband_->setValue(s.deadbandC);
  clear_->setValue(ToSeconds(s.clearMs));
  lost_->setChecked(s.lost);
  lostAfter_->setValue(ToSeconds(s.lostAfterMs));
  setNotReached_->setChecked(s.setNotReached);
  back_->setChecked(s.back);
  notify_->setChecked(s.notify);
  repeat_->setValue(ToSeconds(s.repeatMs));
  command_->setText(s.command);
  commandTimeout_->setValue(ToSeconds(s.commandTimeoutMs));
  // The box's own toggles set the rest; a box already in that state did not.
  for (auto [on, value] : {std::pair<QCheckBox*, QWidget*>{deviation_, band_},
                           {bandNotReached_, reach_},
                           {lost_, lostAfter_},
                           {notify_, repeat_}}) {
    value->setEnabled(on->isChecked());
  }
  // The settings just shown replace any edit, so an earlier problem no longer applies.
  problemLabel->clear();
}

AlarmSettings AlarmsDialog::Edited() const {
  // Starts from the defaults, but every field is then set from a box. The limits stay none when
  // their check box is off.
  AlarmSettings s;
  s.enabled = enabled_->isChecked();
  s.deviation = deviation_->isChecked();
  s.bandC = band_->value();
  s.bandNotReached = bandNotReached_->isChecked();
  s.reachMs = ToMs(reach_);
  if (highOn_->isChecked()) s.limitHighC = high_->value();
  if (lowOn_->isChecked()) s.limitLowC = low_->value();
  s.holdMs = ToMs(hold_);
  s.deadbandC = deadband_->value();
  s.clearMs = ToMs(clear_);
  s.lost = lost_->isChecked();
  s.lostAfterMs = ToMs(lostAfter_);
  s.setNotReached = setNotReached_->isChecked();
  s.back = back_->isChecked();
  s.notify = notify_->isChecked();
  s.repeatMs = ToMs(repeat_);
  // Trimmed, so a command of only spaces becomes empty, which means none.
  s.command = command_->text().trimmed();
  s.commandTimeoutMs = ToMs(commandTimeout_);
  return s;
}

QString AlarmsDialog::Problem() const {
  const AlarmSettings s = Edited();
  // Checked whether or not deviation is on. A band of 1.0 with a deadband of 1.0 is refused, while
  // 0.99 passes.
  if (s.deadbandC >= s.bandC)
    return QStringLiteral("The deadband must be below the band: an alarm could never clear.");
  if (s.limitLowC && s.limitHighC && *s.limitLowC >= *s.limitHighC)
    return QStringLiteral("The low limit must be below the high limit.");
  // The repeat of a notification is off (0) or at least the key's low end.
  const double shortestRepeatS = SettingKey<&AlarmSettings::repeatMs>().low;
  // With the key's low end of 30 s, 0 passes as "never", 10 s (10000 ms) is refused, and 30 s
  // passes.
  if (s.repeatMs > 0 && s.repeatMs < std::llround(shortestRepeatS * 1000))
    return QStringLiteral("Notifications repeat after %1 s at the soonest, or never (0).")
        .arg(shortestRepeatS);
  return {};
}

void AlarmsDialog::OnApply() {
  const QString problem = Problem();
  problemLabel->setText(problem);
  // The label is cleared before the early return, so a refused Apply never keeps "Applied." from
  // an earlier one.
  appliedLabel->clear();
  if (!problem.isEmpty()) return;
  apply_(Edited());
  appliedLabel->setText(QStringLiteral("Applied."));
}

void AlarmsDialog::OnAlarmEvent(const alarms::AlarmEvent& /*event*/) {
  // The event itself is not needed, because the whole list is rebuilt from engine_.Active().
  ListActive();
}

void AlarmsDialog::ListActive() {
  const std::vector<ActiveAlarm> active = engine_.Active();
  const auto selected = Selected();
  // The selection is kept only when exactly one row was selected. With no rows selected,
  // Selected() returns every row, so a lone listed alarm would otherwise become selected.
  const bool one = activeList->selectedItems().size() == 1;
  // Clearing the list and reselecting a row would emit itemSelectionChanged, which calls
  // ListActive again.
  activeList->blockSignals(true);
  activeList->clear();
  const int64_t nowMs = now_();
  for (const ActiveAlarm& alarm : active) {
    auto* item = new QTreeWidgetItem(activeList);
    item->setText(0, alarms::AlarmTitle(alarm.kind, alarm.sensor));
    item->setText(1, SinceText(alarm.raisedMs, nowMs));
    item->setText(
        2, alarm.celsius ? QStringLiteral("%1 \u00b0C").arg(*alarm.celsius, 0, 'f', 1) : QString());
    item->setText(3, alarm.acknowledged ? QStringLiteral("yes") : QStringLiteral("no"));
    // The kind and sensor are stored on the row so that Selected can name the alarm back to the
    // engine.
    item->setData(0, Qt::UserRole, static_cast<int>(alarm.kind));
    item->setData(1, Qt::UserRole, alarm.sensor);
    if (one && selected.size() == 1 && selected.front() == std::pair{alarm.kind, alarm.sensor})
      item->setSelected(true);
  }
  activeList->blockSignals(false);
  // Acknowledge is disabled when every active alarm is already acknowledged, and Dismiss when no
  // Back alarm is active.
  const bool anyToAcknowledge = std::any_of(active.begin(), active.end(),
                                            [](const ActiveAlarm& a) { return !a.acknowledged; });
  acknowledgeButton->setEnabled(anyToAcknowledge);
  dismissButton->setEnabled(std::any_of(active.begin(), active.end(),
                                        [](const ActiveAlarm& a) { return a.kind == Kind::Back; }));
}

std::vector<std::pair<Kind, int>> AlarmsDialog::Selected() const {
  std::vector<std::pair<Kind, int>> keys;
  QList<QTreeWidgetItem*> items = activeList->selectedItems();
  // No selection means every row, as the Acknowledge button's tooltip says.
  if (items.isEmpty()) {
    for (int i = 0; i < activeList->topLevelItemCount(); ++i) items << activeList->topLevelItem(i);
  }
  for (const QTreeWidgetItem* item : items) {
    keys.emplace_back(static_cast<Kind>(item->data(0, Qt::UserRole).toInt()),
                      item->data(1, Qt::UserRole).toInt());
  }
  return keys;
}

void AlarmsDialog::OnAcknowledge() {
  const int64_t nowMs = now_();
  // The engine tells its listeners, this dialog among them.
  for (const auto& [kind, sensor] : Selected())
    engine_.Acknowledge(kind, sensor, nowMs, QString(record::kSourceWindow));
}

void AlarmsDialog::OnDismiss() {
  // kSourceWindow records the window as the one that dismissed the notice, as it does for
  // acknowledgements.
  engine_.DismissBack(now_(), QString(record::kSourceWindow));
}

}  // namespace app
