// The control socket's server: one Unix stream socket for one module, on
// the window thread's message loop, speaking controlsocket/Protocol.h to any
// number of clients and asking the program through controlsocket/Panel.h.
//
// Who may talk: the socket's file mode keeps others out (0600: the owner;
// 0660: the owner and the socket's group), and each connection's peer
// credentials (SO_PEERCRED, SO_PEERGROUPS) are checked again at accept:
// root, the program's own user and, for a group socket, a member of the
// socket's group. Anyone else is closed at once, with no answer. A
// connection beyond kMaxConnections is answered too_many_connections and
// closed. Refused connections are logged at most once a kRefusalLogMs,
// the first at once and the rest as a count, so that a flood of them
// cannot flood the log.
//
// A request still unanswered when the server ends (a Set cut by the
// program's close) is answered closing.
//
// Sets: one at a time. A Set that arrives while another runs (the window's
// or a client's) waits until the panel is free, for at most kSetWaitMs
// from its arrival; then it is answered busy and nothing is sent. Waiting
// Sets go in the order they came.
//
// Watching: a connection that asks "watch" gets the status at once and then
// again each time the program says it may have changed (StatusChanged) and
// it differs from the last one that connection got, apart from its time.
// Changes told within one turn of the message loop (a reading's end and
// the alarms it raised) go out as one line. A watch lasts until its client
// goes away; no idle limit cuts it, and the connection takes no other
// request after it. A watcher that stops reading is closed once what waits
// for it passes kMaxWatchBacklogBytes, so that it cannot make the server
// keep its lines.
//
// Settling: a set that carries a settling rule, once sent, and a wait
// (for the set point sent last) are answered when sensor 1's whole
// readings have stayed in the rule's band for its hold
// (controlsocket/Settling.h), "timeout" at the rule's timeout from the
// request's arrival, or "interrupted" as soon as another set point goes
// out, naming whoever asked for it. The program tells the server the
// readings, the module lost and each set point sent (Sensor1Reading,
// ModuleLost, SetPointSent). Waits only listen: any number may run, no
// idle limit cuts them, and a client that goes away ends its own.
//
// Everything runs on the window thread: the socket's notifiers and the
// message loop's timers. No threads.
#ifndef QUORVIN_CONTROLSOCKET_SERVER_H
#define QUORVIN_CONTROLSOCKET_SERVER_H

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "controlsocket/Panel.h"
#include "controlsocket/Protocol.h"
#include "platform/MessageLoop.h"

namespace controlsocket {

class Server {
 public:
  // Who the socket is for: its file mode, and who passes the peer check.
  enum class Access {
    Owner,  // 0600, in a 0700 folder: a desktop run's
    Group,  // 0660, in a folder the group may enter: a service's
  };

  // How long a Set waits for another to end, from its arrival.
  static constexpr uint32_t kSetWaitMs = 10000;
  // How often a waiting Set asks whether the panel is free again.
  static constexpr uint32_t kSetPollMs = 100;
  // A connection that sends nothing this long, with nothing waiting, is closed.
  static constexpr uint32_t kIdleMs = 60000;
  // The web program's user in the package (quorvin-web.service).
  static constexpr char kWebUser[] = "quorvin-web";
  // Connections beyond this are answered too_many_connections and closed:
  // watchers and waits hold theirs for long, a lab's scripts and the web
  // page side by side.
  static constexpr int kMaxConnections = 64;
  // At most one line about refused connections this often.
  static constexpr uint32_t kRefusalLogMs = 60000;
  // What a watcher may leave unread before it is closed, in bytes.
  static constexpr qsizetype kMaxWatchBacklogBytes = 16 * kMaxAnswerBytes;

  // `loop` and `panel` must outlive the server. Nothing listens before Listen.
  Server(platform::MessageLoop& loop, Panel& panel);
  // Answers every request still waiting closing, closes every connection
  // and removes the socket file, if it is still the one this server made.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Where the server says what it refused (a peer, a folder), one line
  // each, for the log. May be empty.
  void SetLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

  // Listens on `path`. Its folder is made if missing (0700, or 0750 for
  // Group), and must then be a folder, not a link, owned by this process's
  // user and writable by nobody else. A socket left there by a program
  // that has ended is replaced; one that a running program answers on is
  // never taken over, and neither is anything that is not a socket. Call
  // once, while holding the module's lock (two programs that both find a
  // stale socket would otherwise race to replace it). Returns "" when
  // listening, else one sentence that says why not (nothing then listens).
  QString Listen(const QString& path, Access access);
  const QString& Path() const { return path_; }

  // The user, besides root and the program's own user, whose requests may
  // name another asker ("as": "web:NAME"): the web program's. Any other
  // peer's requests carry its own name. Empty: nobody else.
  void SetWebUser(const QString& user) { webUser_ = user; }

  // The module's status may have changed (a reading ended, a set point
  // went out, an alarm was raised, cleared or acknowledged): the watchers
  // get it at the next turn of the message loop, those for which it
  // differs from the last they got. Cheap when nobody watches.
  void StatusChanged();

  // Sensor 1 was read: its value when the reading was whole, else none.
  void Sensor1Reading(std::optional<double> wholeC);
  // The module stopped answering (a reading, or a set point's frame).
  void ModuleLost();
  // A set point went out, in °C, asked for by `source` (the record's
  // source: "window", "quorvinctl:USER", "program:NAME", "mqtt"); `whole`:
  // every frame of it was written. Every wait running is interrupted; a
  // wait asked for later waits for it, if it went out whole.
  void SetPointSent(double celsius, bool whole, const QString& source);

  // Open connections, for tests.
  size_t Connections() const { return sessions_.size(); }

 private:
  struct Session;
  struct PendingSet {
    uint64_t session;
    QString text;
    Peer peer;
    platform::MessageLoop::TimerId expiry;
    std::optional<SettleRule> settle;
    uint32_t arrivedTick;
  };

  QString PrepareFolder(const QString& folder) const;
  QString ClearStaleSocket() const;
  void Accept();
  bool Allowed(int fd, Peer& peer) const;
  void Read(uint64_t id);
  void HandleLines(uint64_t id);
  void Handle(Session& session, const QByteArray& line);
  void Send(uint64_t id, const Answer& answer);
  bool MayNameAsker(const Peer& peer) const;
  void SendRows(uint64_t id, const RowsReply& reply);
  void Flush(uint64_t id);
  void Finished(uint64_t id);  // its request answered: read on
  void Close(uint64_t id);
  void Touch(Session& session);
  Session* Find(uint64_t id);

  // A refused connection, for the log: said now, or counted until the
  // minute is over.
  void Refused(const QString& line);
  void StartRefusalMinute();
  void RefusalMinuteOver();

  void StartWatch(Session& session);
  // Waits on `session` for `setPointC` by `rule`, its timeout counted from
  // `arrivedTick`.
  void StartSettling(uint64_t id, double setPointC, const SettleRule& rule, uint32_t arrivedTick);
  void EndSettling(Session& session, const Answer& answer);
  void SettleTimeout(uint64_t id);
  void SendToWatchers();

  void Enqueue(uint64_t id, const QString& text, const Peer& peer,
               const std::optional<SettleRule>& settle);
  void TryStartSet();
  void Expire(uint64_t id);

  platform::MessageLoop& loop_;
  Panel& panel_;
  std::function<void(const QString&)> log_;
  QString webUser_ = QString::fromLatin1(kWebUser);
  QString path_;
  Access access_ = Access::Owner;
  int listenFd_ = -1;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  gid_t socketGid_ = 0;
  struct Listener;
  std::unique_ptr<Listener> listener_;
  uint64_t lastId_ = 0;
  std::map<uint64_t, std::unique_ptr<Session>> sessions_;
  std::deque<PendingSet> waitingSets_;
  bool setInFlight_ = false;
  platform::MessageLoop::TimerId pollTimer_ = 0;
  platform::MessageLoop::TimerId refusalTimer_ = 0;  // running: a refusal was said this minute
  int refusalsUnsaid_ = 0;
  QString lastRefusal_;
  platform::MessageLoop::TimerId changeTimer_ = 0;  // the watchers' next line is due
  std::optional<double> lastSetPoint_;              // sent whole, as SetPointSent told
  // Callbacks that may come after the server is gone hold a weak copy.
  std::shared_ptr<Server*> self_;
};

}  // namespace controlsocket

#endif
