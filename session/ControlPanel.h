// The control socket's side of the program (controlsocket/Panel.h) over the
// front panel, its window, the alarm engine and the status report: what
// quorvinctl asks goes through the same paths as the window's Set, the
// Alarms dialog's Acknowledge and Dismiss, and the status files.
//
// A Set over the socket goes to the module's Set queue (session/SetQueue.h)
// with the client's text, as "quorvinctl:USER"; it never passes through the
// window's box.
//
// Everything runs on the window thread.
#ifndef QUORVIN_SESSION_CONTROLPANEL_H
#define QUORVIN_SESSION_CONTROLPANEL_H

#include <functional>
#include <memory>

#include "alarms/AlarmEngine.h"
#include "controlsocket/Panel.h"
#include "options/Options.h"
#include "session/SetQueue.h"

namespace session {

class ControlPanel : public controlsocket::Panel {
 public:
  struct Hooks {
    // The status as status.json holds it; unset: an object that says
    // another copy writes the status (it holds the record's lock).
    std::function<QJsonObject()> status;
    // Writes a note with its source; unset: notes are refused.
    std::function<controlsocket::NoteReply(const QString& text, const QString& source)> note;
    // Runs a set-point program's action; unset: programs are refused.
    std::function<controlsocket::ProgramReply(const QString& action, const QString& name,
                                              const QString& source)>
        program;
    // The record's recent rows; unset: rows are refused.
    std::function<controlsocket::RowsReply(int64_t sinceMs, int limit)> rows;
  };

  // The Set queue, the engine and the clock must outlive the adapter.
  ControlPanel(SetQueue& sets, alarms::AlarmEngine& engine, platform::MessageLoop& loop,
               Hooks hooks);
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // A socket peer's name as a source in the record: "quorvinctl:USER", or
  // the asker it was allowed to name ("web:NAME").
  static QString SourceOf(const controlsocket::Peer& peer);

  QJsonObject Status() override;
  bool SetBusy() const override;
  void RequestSet(const QString& text, const controlsocket::Peer& peer, SetDone done) override;
  QJsonArray Alarms() override;
  std::optional<int> Ack(const QString& kind, const controlsocket::Peer& peer) override;
  bool Dismiss(const controlsocket::Peer& peer) override;
  controlsocket::NoteReply Note(const QString& text, const controlsocket::Peer& peer) override;
  controlsocket::ProgramReply Program(const QString& action, const QString& name,
                                      const controlsocket::Peer& peer) override;
  controlsocket::RowsReply Rows(int64_t sinceMs, int limit) override;

 private:
  SetQueue& sets_;
  alarms::AlarmEngine& engine_;
  platform::MessageLoop& loop_;
  Hooks hooks_;
};

// Where the control socket of `module` listens: a service's in
// $RUNTIME_DIRECTORY (systemd's RuntimeDirectory=, its first folder), else
// /run/quorvin; a desktop run's in $XDG_RUNTIME_DIR/quorvin. The simulated
// module's is "NAME.sim.sock", apart from the real module's. Empty when a
// desktop run has no XDG_RUNTIME_DIR.
QString ControlSocketPath(const options::ModuleProfile& module, bool service);

}  // namespace session

#endif
