// What the control socket asks of the program: the one interface between
// the server (controlsocket/Server.h) and the front panel and alarms it drives.
// The program implements it over its front panel, status and alarm engine;
// tests implement it with a fake.
//
// Every call comes on the window thread, from the server's handling of a
// socket's message; none may wait (a Set's outcome comes back later through
// its callback).
#ifndef QUORVIN_CONTROLSOCKET_PANEL_H
#define QUORVIN_CONTROLSOCKET_PANEL_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace controlsocket {

// Who asked, from the socket's peer credentials (SO_PEERCRED) at connect.
struct Peer {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;
  QString user;  // the uid's user name, or the uid as a number when it has none
  // The asker this request is for, when the peer may name one and did
  // ("web:NAME": the web program's user); empty: the peer itself.
  QString asker = {};
};

// The record's recent rows, as a rows request asks for them.
struct RowsReply {
  bool kept = false;  // false: this program keeps no record to answer from
  QString why;        // one sentence for a person when not kept
  // The rows after the instant asked for, oldest first, each one object
  // (docs/control-socket.md's rows fields); at most the limit asked for.
  QJsonArray rows;
  bool more = false;  // rows after the last one were left out by the limit
};

// What came of a Set asked over the socket.
struct SetReply {
  enum Kind {
    Sent,        // every frame went out: `celsius` as sent (clamped to the limits)
    Refused,     // nothing was sent: the text was no set point, or no Set can run now
    NotReached,  // a frame could not be written: the module may not have it
  };
  Kind kind = Sent;
  double celsius = 0.0;  // degrees Celsius; Sent (and NotReached: what was being sent)
  QString why;           // one sentence for a person, unless Sent
};

// Whether a note was written, and why not.
struct NoteReply {
  bool written = false;
  QString why;   // one sentence for a person when not written
  QString text;  // the note as recorded (on one line), when written
};

// What came of a set-point program's request.
struct ProgramReply {
  bool done = false;
  QString why;         // one sentence for a person when not done
  QJsonObject fields;  // the answer's fields when done
};

class Panel {
 public:
  using SetDone = std::function<void(const SetReply&)>;

  virtual ~Panel() = default;

  // The module's status: the same object as the module's status file
  // (status.json, docs/status-and-prometheus.md).
  virtual QJsonObject Status() = 0;

  // Whether a Set asked for earlier (by the window or through RequestSet)
  // has not given its outcome yet. While true the server holds a socket's
  // Set back, for at most Server::kSetWaitMs.
  virtual bool SetBusy() const = 0;
  // Asks for a Set with `text` as the set point's text: the window's Set
  // command with the client's value (refusal, clamp, frames, the pause and
  // the reading, the record with `peer` as the source, the status), which
  // never reads or writes the window's box while it runs. Called only while SetBusy() is false.
  // `done` must be called exactly once, now or later, on the window thread;
  // a Set that cannot run (demo mode, a module that does not answer, the
  // program closing) is Refused with why, and one that ended in an error
  // is NotReached.
  virtual void RequestSet(const QString& text, const Peer& peer, SetDone done) = 0;

  // The active alarms: the same array as the status file's "alarms".
  virtual QJsonArray Alarms() = 0;
  // Acknowledges the active alarms of the kind whose word is `kind` (every
  // sensor's), or every active alarm when `kind` is empty. Returns how many
  // were acknowledged (0: none was waiting), or nothing when `kind` is no
  // alarm kind's word. `peer` is who asks, for the record.
  virtual std::optional<int> Ack(const QString& kind, const Peer& peer) = 0;
  // Ends the "Press Set" notice without a Set, as the window's Dismiss
  // does, asked by `peer`. Returns whether it was active.
  virtual bool Dismiss(const Peer& peer) = 0;
  // Writes a note with `text` in the record, with `peer` as its source, by
  // the record's rule for a note's text (record/RecordFormat.h).
  virtual NoteReply Note(const QString& text, const Peer& peer) = 0;
  // A set-point program's `action` (controlsocket/Protocol.h's kProgramActions;
  // `name` for start), asked by `peer`: done with the answer's fields
  // (docs/control-socket.md), or not with why.
  virtual ProgramReply Program(const QString& action, const QString& name, const Peer& peer) = 0;
  // The record's rows after `sinceMs` (UTC milliseconds since the epoch;
  // 0: the oldest kept), oldest first, at most `limit` (1 or more). May read
  // files: the program keeps what it read, so that each call reads only
  // what was written since the last. By default: no record is kept.
  virtual RowsReply Rows(int64_t sinceMs, int limit) {
    (void)sinceMs;
    (void)limit;
    return {false, QStringLiteral("This copy of Quorvin keeps no record."), {}, false};
  }
};

}  // namespace controlsocket

#endif
