/*
 * AlarmSettingsKeeper is the dialog's Apply. It writes the keys that differ from the settings in
 * force, then puts the edited settings in force. WindowAlarms listens to the alarm engine: it
 * shows the active alarms in the window and asks for attention on each raise. It also opens the
 * one Alarms dialog, reusing it while it is open.
 */
#include "app/WindowAlarms.h"

#include "options/Options.h"
#include "options/SettingsFile.h"
#include "platform/Context.h"

namespace app {

AlarmSettingsKeeper::AlarmSettingsKeeper(QString userFile, const alarms::AlarmSettings& inForce,
                                         PutInForce putInForce, Log log, QString group)
    : state_(std::make_shared<State>(
          State{std::move(userFile), inForce, std::move(putInForce),
                log ? std::move(log) : Log(options::ToStandardError),
                group.isEmpty() ? QLatin1String(alarms::kSettingsGroup) : std::move(group)})) {}

void AlarmSettingsKeeper::operator()(const alarms::AlarmSettings& edited) const {
  // The comparison is against the settings last applied, not those read at start, so a second
  // Apply writes only what changed since the first.
  const alarms::KeyValues changed = alarms::ChangedAlarmSettings(state_->inForce, edited);
  QString why;
  if (!changed.empty() && !options::SetIniValues(state_->userFile, state_->group, changed, &why))
    state_->log(QStringLiteral("the alarm settings cannot be written into %1 (%2); they hold "
                               "until Quorvin ends")
                    .arg(state_->userFile, why));
  // The edited settings take effect even when the file write failed.
  state_->inForce = edited;
  state_->putInForce(edited);
}

WindowAlarms::WindowAlarms(MainWindow& window, alarms::AlarmEngine& engine,
                           AlarmsDialog::Apply apply)
    : window_(window), engine_(engine), apply_(std::move(apply)) {
  engine_.AddListener(this);
  window_.OnAlarmsRequested = [this] { OpenDialog(); };
}

WindowAlarms::~WindowAlarms() {
  window_.OnAlarmsRequested = nullptr;
  // The QPointer is null once the dialog has closed and deleted itself, and deleting null does
  // nothing.
  delete dialog_.data();
  engine_.RemoveListener(this);
}

int64_t WindowAlarms::NowMs() const {
  return window_.Services().loop.WallTimeMs();
}

void WindowAlarms::OnAlarmEvent(const alarms::AlarmEvent& event) {
  window_.ShowAlarms(ActiveAlarmsText(engine_.Active()));
  if (event.type == alarms::EventType::Raise) window_.RequestAttention();
}

void WindowAlarms::OpenDialog() {
  // A closed dialog deleted itself, so the next request builds a fresh one.
  if (!dialog_) {
    dialog_ = new AlarmsDialog(
        &window_, engine_, [this] { return NowMs(); }, apply_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace app
