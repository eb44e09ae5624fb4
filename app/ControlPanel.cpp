/*
 * Answers the control socket's requests for one front panel, naming each request's source after
 * the peer's user. Sets go to the shared SetPath, acknowledgements and dismissals to the alarm
 * engine at the loop's wall time, and status, notes and programs to hooks that may be unset.
 */
#include "app/ControlPanel.h"

#include <QDir>

#include "controlsocket/SocketPaths.h"

namespace app {

ControlPanel::ControlPanel(SetPath& setPath, alarms::AlarmEngine& engine,
                           platform::MessageLoop& loop, Hooks hooks)
    : setPath_(setPath), engine_(engine), loop_(loop), hooks_(std::move(hooks)) {}

QString ControlPanel::SourceOf(const controlsocket::Peer& peer) {
  return QStringLiteral("quorvinctl:") + peer.user;
}

QJsonObject ControlPanel::Status() {
  // With no status hook, only a line saying that another copy writes the record and status is
  // reported.
  if (hooks_.status) return hooks_.status();
  return QJsonObject{{QStringLiteral("status_files"),
                      QStringLiteral("another copy of Quorvin writes this record and its status")}};
}

bool ControlPanel::SetBusy() const {
  return setPath_.Busy();
}

void ControlPanel::RequestSet(const QString& text, const controlsocket::Peer& peer, SetDone done) {
  setPath_.Request(text, SourceOf(peer), std::move(done));
}

QJsonArray ControlPanel::Alarms() {
  // Without a status hook there is no "alarms" entry, so this is an empty array.
  return Status().value(QStringLiteral("alarms")).toArray();
}

std::optional<int> ControlPanel::Ack(const QString& kind, const controlsocket::Peer& peer) {
  const int64_t nowMs = loop_.WallTimeMs();
  const QString source = SourceOf(peer);
  // An empty kind acknowledges every active alarm.
  if (kind.isEmpty()) return engine_.AcknowledgeAll(nowMs, source);
  const std::optional<alarms::Kind> wanted = alarms::KindFromWord(kind);
  // An unknown word gives no count at all, unlike a known kind with nothing to acknowledge, which
  // gives 0.
  if (!wanted) return std::nullopt;
  int count = 0;
  // Only the alarms the engine reports as acknowledged are counted, so two active alarms of the
  // kind can give 1.
  for (const alarms::ActiveAlarm& alarm : engine_.Active())
    if (alarm.kind == *wanted && engine_.Acknowledge(alarm.kind, alarm.sensor, nowMs, source))
      ++count;
  return count;
}

bool ControlPanel::Dismiss(const controlsocket::Peer& peer) {
  return engine_.DismissBack(loop_.WallTimeMs(), SourceOf(peer));
}

controlsocket::NoteReply ControlPanel::Note(const QString& text, const controlsocket::Peer& peer) {
  if (!hooks_.note) return {false, QStringLiteral("This copy of Quorvin keeps no record."), {}};
  return hooks_.note(text, SourceOf(peer));
}

QString ControlSocketPath(const options::ModuleProfile& module, bool service) {
  QString folder;
  if (service) {
    // The variable may list several folders separated by colons; only the first is taken, so
    // "/run/a:/run/b" gives "/run/a". A relative or empty first entry falls back to the fixed
    // service folder.
    folder = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    folder = QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder)
                                          : QString::fromLatin1(controlsocket::kServiceFolder);
  } else {
    folder = controlsocket::DesktopFolder();
  }
  const QString file = controlsocket::SocketFileName(module.name, module.simulated);
  // Without a folder or a file name there is no socket path, and the empty string says so.
  if (folder.isEmpty() || file.isEmpty()) return QString();
  return folder + u'/' + file;
}

controlsocket::ProgramReply ControlPanel::Program(const QString& action, const QString& name,
                                                  const controlsocket::Peer& peer) {
  if (!hooks_.program)
    return {false, QStringLiteral("This copy of Quorvin runs no set-point programs."), {}};
  return hooks_.program(action, name, SourceOf(peer));
}

}  // namespace app
