#include "app/ControlPanel.h"

#include <QDir>

#include "control/SocketPaths.h"
#include "controller/Controller.h"

namespace app {

namespace {

constexpr QLatin1StringView kClosing("Quorvin is closing: nothing was sent.");

control::SetReply ReplyOf(const panel::SetOutcome& outcome) {
  switch (outcome.kind) {
    case panel::SetOutcome::Sent:
      return {control::SetReply::Sent, outcome.celsius, {}};
    case panel::SetOutcome::Refused:
      return {control::SetReply::Refused, outcome.celsius, outcome.why};
    case panel::SetOutcome::NotReached:
      break;
  }
  return {control::SetReply::NotReached, outcome.celsius, outcome.why};
}

}  // namespace

ControlPanel::ControlPanel(MainWindow& window, alarms::AlarmEngine& engine,
                           platform::MessageLoop& loop, Hooks hooks)
    : window_(window), engine_(engine), loop_(loop), hooks_(std::move(hooks)) {}

ControlPanel::~ControlPanel() {
  Answer(pending_, {control::SetReply::Refused, 0.0, QString(kClosing)});
  if (hooks_.setSource) hooks_.setSource(QString());
}

QString ControlPanel::SourceOf(const control::Peer& peer) {
  return QStringLiteral("quorvinctl:") + peer.user;
}

void ControlPanel::Answer(const std::weak_ptr<PendingSet>& pending,
                          const control::SetReply& reply) {
  const std::shared_ptr<PendingSet> set = pending.lock();
  if (!set || !set->done) return;
  const SetDone done = std::move(set->done);
  set->done = nullptr;
  done(reply);
}

QJsonObject ControlPanel::Status() {
  if (hooks_.status) return hooks_.status();
  return QJsonObject{{QStringLiteral("status_files"),
                      QStringLiteral("another copy of Quorvin writes this record and its status")}};
}

bool ControlPanel::SetBusy() const {
  return (pending_ && pending_->done) || window_.Panel().SetAsked();
}

QString ControlPanel::WhyNoSet(panel::FrontPanel& panel) {
  if (panel.Protocol().State().demoMode)
    return QStringLiteral("No module is connected (demo mode): nothing was sent.");
  return QStringLiteral("The module did not answer at start: nothing was sent.");
}

void ControlPanel::RequestSet(const QString& text, const control::Peer& peer, SetDone done) {
  panel::FrontPanel& panel = window_.Panel();
  if (!panel.SetAvailable()) {
    done({control::SetReply::Refused, 0.0, WhyNoSet(panel)});
    return;
  }
  // The panel reads the face's box after its pause, as for a click: the
  // client's text stands there as if typed.
  window_.setPointBox->setText(text);
  if (hooks_.setSource) hooks_.setSource(SourceOf(peer));
  pending_ = std::make_shared<PendingSet>(PendingSet{std::move(done)});
  const std::weak_ptr<PendingSet> pending = pending_;
  const std::function<void(const QString&)> setSource = hooks_.setSource;
  panel.RequestSet([pending, setSource](const panel::SetOutcome& outcome) {
    if (setSource) setSource(QString());
    Answer(pending, ReplyOf(outcome));
  });
  // The panel says nothing of a Set that could not run or ended in an
  // error (shown in the error box, which logs it): once the link is free
  // after it, a Set not answered by then is one of those.
  panel::FrontPanel* frontPanel = &panel;
  panel.WhenIdle([frontPanel, pending, setSource] {
    if (setSource) setSource(QString());
    if (!frontPanel->SetAvailable()) {
      Answer(pending, {control::SetReply::Refused, 0.0, WhyNoSet(*frontPanel)});
      return;
    }
    Answer(pending,
           {control::SetReply::NotReached, 0.0,
            QStringLiteral("The Set ended in an error (see the log): the module may not have "
                           "the set point.")});
  });
}

QJsonArray ControlPanel::Alarms() {
  return Status().value(QStringLiteral("alarms")).toArray();
}

std::optional<int> ControlPanel::Ack(const QString& kind) {
  const int64_t nowMs = loop_.WallTimeMs();
  if (kind.isEmpty()) return engine_.AcknowledgeAll(nowMs);
  const std::optional<alarms::Kind> wanted = alarms::KindFromWord(kind);
  if (!wanted) return std::nullopt;
  int count = 0;
  for (const alarms::ActiveAlarm& alarm : engine_.Active())
    if (alarm.kind == *wanted && engine_.Acknowledge(alarm.kind, alarm.sensor, nowMs)) ++count;
  return count;
}

bool ControlPanel::Dismiss() {
  return engine_.DismissBack(loop_.WallTimeMs());
}

control::NoteReply ControlPanel::Note(const QString& text, const control::Peer& peer) {
  if (!hooks_.note) return {false, QStringLiteral("This copy of Quorvin keeps no record."), {}};
  return hooks_.note(text, SourceOf(peer));
}

QString ControlSocketPath(const options::ModuleProfile& module, bool service) {
  QString folder;
  if (service) {
    folder = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    folder = QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder)
                                          : QString::fromLatin1(control::kServiceFolder);
  } else {
    folder = control::DesktopFolder();
  }
  QString file = control::SocketFileName(module.name);
  if (folder.isEmpty() || file.isEmpty()) return QString();
  if (module.simulated) file.replace(QStringLiteral(".sock"), QStringLiteral(".sim.sock"));
  return folder + u'/' + file;
}

}  // namespace app
