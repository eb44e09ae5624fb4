// A front panel for the control socket's tests: it records what the server
// asked and answers as the test says, on the test's clock.
#ifndef QUORVIN_TESTS_CONTROL_FAKEPANEL_H
#define QUORVIN_TESTS_CONTROL_FAKEPANEL_H

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <optional>
#include <vector>

#include "controlsocket/Panel.h"

// Stands in for the panel behind the control socket: each call the server makes is recorded in a
// public vector, and each answer comes from a public field the test sets beforehand. Set requests
// keep their callback, so the test can finish a Set later, or the fake can finish it inside
// RequestSet when answerAtOnce holds a reply. The other calls are answered at once from those
// fields.
class FakePanel final : public controlsocket::Panel {
 public:
  // One recorded request. A Set keeps the callback the server waits on; a Note is stored in the
  // same shape with done left empty.
  struct AskedSet {
    QString text;
    controlsocket::Peer peer;
    SetDone done;
  };

  QJsonObject Status() override { return status; }
  bool SetBusy() const override {
    // busyAsked is mutable so this const override can count how often the server asked whether the
    // window's Set runs.
    ++busyAsked;
    return windowSetRuns;
  }
  void RequestSet(const QString& text, const controlsocket::Peer& peer, SetDone done) override {
    sets.push_back({text, peer, std::move(done)});
    // onSet runs after the push, so it already sees this Set as sets.back().
    if (onSet) onSet();
    if (answerAtOnce) {
      // The callback is moved out of the record and called before RequestSet returns, so the
      // server gets its answer from inside the call.
      SetDone now = std::move(sets.back().done);
      now(*answerAtOnce);
    }
  }
  QJsonArray Alarms() override { return alarms; }
  std::optional<int> Ack(const QString& kind, const controlsocket::Peer&) override {
    acked.push_back(kind);
    // An empty kind or one of the two known kinds gets ackCount; any other kind gets nullopt. For
    // example, "lid" gives nullopt, and "" with ackCount 0 gives 0.
    if (!kind.isEmpty() && kind != u"deviation" && kind != u"lost") return std::nullopt;
    return ackCount;
  }
  bool Dismiss(const controlsocket::Peer&) override { return backActive; }
  controlsocket::NoteReply Note(const QString& text, const controlsocket::Peer& peer) override {
    // The note is recorded before the length check, so refused notes appear in notes too.
    notes.push_back({text, peer, {}});
    // A 500-character note still passes; 501 is refused.
    if (text.size() > 500) return {false, QStringLiteral("too long"), {}};
    return {true, {}, text};
  }

  controlsocket::ProgramReply Program(const QString& action, const QString& name,
                                      const controlsocket::Peer& /*peer*/) override {
    // Records the action with the name after a space when there is one, e.g. "start warm", or just
    // "status".
    programs.push_back(action + (name.isEmpty() ? QString() : u' ' + name));
    // Only a start of a program other than "cure" is refused; every other action, and start cure,
    // gets programFields.
    if (action == u"start" && name != u"cure")
      return {false, QStringLiteral("There is no program."), {}};
    return {true, {}, programFields};
  }

  controlsocket::RowsReply Rows(int64_t sinceMs, int limit) override {
    rowsAsked.push_back({sinceMs, limit});
    // With keepsRows false the base Panel's Rows answers instead of rowsReply.
    if (!keepsRows) return Panel::Rows(sinceMs, limit);
    return rowsReply;
  }

  QJsonObject status{{"module", "connected"}};
  bool keepsRows = true;
  controlsocket::RowsReply rowsReply{true, {}, {}, false};
  std::vector<std::pair<int64_t, int>> rowsAsked;
  std::vector<QString> programs;
  QJsonObject programFields{{"program", QJsonValue::Null}};
  bool windowSetRuns = false;
  mutable int busyAsked = 0;
  std::optional<controlsocket::SetReply> answerAtOnce;  // else the test calls `done` itself
  std::function<void()> onSet;  // runs as a Set is asked, before its outcome
  std::vector<AskedSet> sets;
  QJsonArray alarms;
  int ackCount = 0;
  std::vector<QString> acked;
  bool backActive = false;
  std::vector<AskedSet> notes;
};

#endif
