/*
 * ControlPanel answers the control socket's requests by handing them to the set queue, the alarm
 * engine and the hooks it was given, and ControlSocketPath picks where that socket lives. Every
 * request that changes something names its source through SourceOf. A hook left empty gets a fixed
 * answer (status, note, program) or Panel's own rows.
 */
#include "session/ControlPanel.h"

#include <unistd.h>

#include <QDir>
#include <QJsonArray>

#include "controlsocket/SocketPaths.h"
#include "programs/ProgramFile.h"

namespace session {

ControlPanel::ControlPanel(SetQueue& sets, alarms::AlarmEngine& engine, platform::MessageLoop& loop,
                           Hooks hooks)
    : sets_(sets), engine_(engine), loop_(loop), hooks_(std::move(hooks)) {}

// The asker's own name when the peer gave one; otherwise "quorvinctl:" and the peer's user, e.g.
// "quorvinctl:ann".
QString ControlPanel::SourceOf(const controlsocket::Peer& peer) {
  if (!peer.asker.isEmpty()) return peer.asker;
  return QStringLiteral("quorvinctl:") + peer.user;
}

QJsonObject ControlPanel::Status() {
  // Without a status hook, the status object holds only this one field.
  if (hooks_.status) return hooks_.status();
  return QJsonObject{{QStringLiteral("status_files"),
                      QStringLiteral("another copy of Quorvin writes this record and its status")}};
}

bool ControlPanel::SetBusy() const {
  return sets_.Busy();
}

void ControlPanel::RequestSet(const QString& text, const controlsocket::Peer& peer, SetDone done) {
  // The socket's own rule holds a Set back while another runs; here it
  // only waits its turn.
  sets_.Ask({text, {SourceOf(peer), {}, {}}}, SetPolicy::Wait,
            [done = std::move(done)](const panel::SetOutcome& outcome) {
              // Sent and NotReached pass through with their temperature. Refused and Withdrawn
              // both come back as Refused with the reason.
              switch (outcome.kind) {
                case panel::SetOutcome::Sent:
                  done({controlsocket::SetReply::Sent, outcome.celsius, {}});
                  return;
                case panel::SetOutcome::NotReached:
                  done({controlsocket::SetReply::NotReached, outcome.celsius, outcome.why});
                  return;
                case panel::SetOutcome::Refused:
                case panel::SetOutcome::Withdrawn:
                  break;
              }
              done({controlsocket::SetReply::Refused, outcome.celsius, outcome.why});
            });
}

QJsonArray ControlPanel::Alarms() {
  // An empty array when the status has no "alarms" field, e.g. without a status hook.
  return Status().value(QStringLiteral("alarms")).toArray();
}

std::optional<int> ControlPanel::Ack(const QString& kind, const controlsocket::Peer& peer) {
  const int64_t nowMs = loop_.WallTimeMs();
  const QString source = SourceOf(peer);
  // An empty kind acknowledges every alarm. A word KindFromWord does not know gives nothing, which
  // is not the same as a count of 0.
  if (kind.isEmpty()) return engine_.AcknowledgeAll(nowMs, source);
  const std::optional<alarms::Kind> wanted = alarms::KindFromWord(kind);
  if (!wanted) return std::nullopt;
  int count = 0;
  // One alarm per sensor may be of the wanted kind, so two sensors' alarms of that kind count 2,
  // but only where Acknowledge returns true.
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
    // RUNTIME_DIRECTORY may list several folders separated by colons; only the first is used. An
    // empty or relative one falls back to kServiceFolder.
    folder = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    folder = QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder)
                                          : QString::fromLatin1(controlsocket::kServiceFolder);
  } else {
    folder = controlsocket::DesktopFolder();
  }
  const QString file = controlsocket::SocketFileName(module.name, module.simulated);
  // No folder or no file name gives an empty path.
  if (folder.isEmpty() || file.isEmpty()) return QString();
  return folder + u'/' + file;
}

controlsocket::ProgramReply ControlPanel::Program(const QString& action, const QString& name,
                                                  const controlsocket::Peer& peer) {
  if (!hooks_.program)
    return {false, QStringLiteral("This copy of Quorvin runs no set-point programs."), {}};
  controlsocket::ProgramReply reply = hooks_.program(action, name, SourceOf(peer));
  // A fault quotes a word of a file this program's user may read; a
  // service's group gets no more than the start of it.
  if (peer.uid != 0 && peer.uid != geteuid()) {
    reply.why = programs::FaultForOthers(reply.why);
    // toArray and toObject give copies, so each rewritten entry is stored back into listed, and
    // listed is stored back into the fields.
    QJsonArray listed = reply.fields.value(QStringLiteral("programs")).toArray();
    for (qsizetype i = 0; i < listed.size(); ++i) {
      QJsonObject entry = listed[i].toObject();
      if (!entry.contains(QStringLiteral("fault"))) continue;
      entry.insert(QStringLiteral("fault"),
                   programs::FaultForOthers(entry.value(QStringLiteral("fault")).toString()));
      listed[i] = entry;
    }
    // An empty list is not put back, so a reply with no "programs" field does not gain an empty
    // one.
    if (!listed.isEmpty()) reply.fields.insert(QStringLiteral("programs"), listed);
  }
  return reply;
}

controlsocket::RowsReply ControlPanel::Rows(int64_t sinceMs, int limit) {
  // Without a rows hook, Panel's own Rows answers.
  if (!hooks_.rows) return Panel::Rows(sinceMs, limit);
  return hooks_.rows(sinceMs, limit);
}

}  // namespace session
