/*
 * Listens on a Unix socket, checks each connecting peer's credentials, and turns each
 * newline-ended request line into calls on the Panel, answering each with one line. Every
 * connection is a Session kept in sessions_ under an id. Callbacks capture the id and look the
 * session up again through Find, because a session can be marked dead at any point and is erased
 * only on a later loop turn. Sets from all sessions queue in waitingSets_ and run one at a time
 * through Panel::RequestSet. A set or wait with a settling rule stays unanswered until
 * Sensor1Reading, SettleTimeout or SetPointSent ends it. self_ is cleared in the destructor, so
 * deferred callbacks holding a weak copy then do nothing.
 */
#include "controlsocket/Server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "controlsocket/Settling.h"
#include "platform/Texts.h"

namespace controlsocket {

struct Server::Listener {
  std::unique_ptr<QSocketNotifier> notifier;
};

// State for one connection. `in` holds bytes read but not yet handled, and `out` holds answer
// bytes the socket has not yet taken.
struct Server::Session {
  uint64_t id = 0;
  int fd = -1;
  Peer peer;
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  QByteArray in;
  QByteArray out;
  // While set, HandleLines takes no further request, and the idle timer restarts instead of
  // closing the session.
  bool waiting = false;                // a request is being answered (a Set, a watch)
  bool watching = false;               // gets the status at each change
  QJsonObject lastStatus;              // the status it last got, without its time
  std::unique_ptr<Settling> settling;  // a set's or a wait's, until answered
  // Timer that ends a running settle with a timeout answer; 0 when none runs.
  platform::MessageLoop::TimerId settleTimeout = 0;
  bool inputEnded = false;  // the peer sent its last byte
  bool closing = false;     // close once `out` is sent
  // Find treats a dead session as absent, so timers and notifier signals that arrive after Close
  // do nothing to it.
  bool dead = false;        // closed; removed at the next message
  platform::MessageLoop::TimerId idle = 0;
};

namespace {

// What a connection's unanswered requests may take here.
constexpr qsizetype kMaxBufferedBytes = 4 * kMaxRequestBytes;

// A status as watchers compare it: its time changes at every write.
QJsonObject WithoutTime(QJsonObject status) {
  status.remove(QLatin1String("time"));
  return status;
}

QString Errno(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// The path must leave room for a terminating zero, so a path exactly as long as sun_path is
// refused. The memset supplies the terminator.
bool FillAddress(const QString& path, sockaddr_un& address) {
  const QByteArray bytes = QFile::encodeName(path);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  return true;
}

// A failed lookup, a missing entry, or an entry larger than the 16384-byte buffer all fall back to
// the number: uid 1234 with no passwd entry gives "1234".
QString UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return QString::fromLocal8Bit(found->pw_name);
  return QString::number(uid);
}

}  // namespace

Server::Server(platform::MessageLoop& loop, Panel& panel)
    : loop_(loop), panel_(panel), self_(std::make_shared<Server*>(this)) {}

Server::~Server() {
  *self_ = nullptr;
  for (const PendingSet& pending : waitingSets_) loop_.StopTimer(pending.expiry);
  if (pollTimer_) loop_.StopTimer(pollTimer_);
  if (refusalTimer_) loop_.StopTimer(refusalTimer_);
  if (refusalsUnsaid_ > 0) RefusalMinuteOver();
  if (changeTimer_) loop_.StopTimer(changeTimer_);
  // Sessions are closed directly here rather than through Close, whose deferred erase would never
  // run.
  for (auto& [id, session] : sessions_) {
    if (session->idle) loop_.StopTimer(session->idle);
    if (session->settleTimeout) loop_.StopTimer(session->settleTimeout);
    session->readable.reset();
    session->writable.reset();
    // A client whose Set the close cut short hears why, not a bare close
    // it would take for a refusal (a watch just ends). One try: the
    // program does not wait.
    if (session->waiting && !session->watching && !session->dead) {
      session->out += FormatAnswer({Result::Closing, QStringLiteral("Quorvin is closing."), {}});
      (void)!::send(session->fd, session->out.constData(), static_cast<size_t>(session->out.size()),
                    MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (session->fd >= 0) ::close(session->fd);
  }
  listener_.reset();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only the file this server made: another program's socket of the same
    // name (after ours was replaced by hand) stays.
    struct stat st {};
    const QByteArray file = QFile::encodeName(path_);
    // The device and inode recorded in Listen identify the socket file this server made.
    if (::lstat(file.constData(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_)
      ::unlink(file.constData());
  }
}

// Makes the folder with 0750 for group access or 0700 otherwise. An existing folder is kept, but
// it must be a real directory (lstat, so a link is refused), owned by this process's effective
// user, with no group or other write bit. Returns empty on success, otherwise a sentence.
QString Server::PrepareFolder(const QString& folder) const {
  const QByteArray name = QFile::encodeName(folder);
  const mode_t mode = access_ == Access::Group ? 0750 : 0700;
  if (::mkdir(name.constData(), mode) != 0 && errno != EEXIST)
    return QStringLiteral("Cannot make the control socket's folder %1: %2.")
        .arg(folder, Errno(errno));
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0)
    return QStringLiteral("Cannot look at %1: %2.").arg(folder, Errno(errno));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    return QStringLiteral("%1 is not a folder (a link or a file): no control socket.").arg(folder);
  if (st.st_uid != ::geteuid())
    return QStringLiteral("%1 belongs to another user: no control socket.").arg(folder);
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return QStringLiteral("%1 may be written by others: no control socket.").arg(folder);
  return QString();
}

// Returns empty when nothing is at the path or an old socket was removed. Any other kind of file,
// and any socket that does not refuse a non-blocking connect, is left in place with a reason.
QString Server::ClearStaleSocket() const {
  const QByteArray name = QFile::encodeName(path_);
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0)
    return errno == ENOENT ? QString()
                           : QStringLiteral("Cannot look at %1: %2.").arg(path_, Errno(errno));
  if (!S_ISSOCK(st.st_mode))
    return QStringLiteral("%1 is there and is not a socket: left alone, no control socket.")
        .arg(path_);
  sockaddr_un address{};
  // Listen calls this only after FillAddress has succeeded on the same path, so the result is not
  // checked again.
  FillAddress(path_, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QStringLiteral("Cannot make a socket: %1.").arg(Errno(errno));
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  // Refused: nobody listens there any more. Anything else (accepted, a full
  // backlog, no permission) may be a running program's.
  if (error != ECONNREFUSED)
    return QStringLiteral("Another program answers on %1: its control socket is left to it.")
        .arg(path_);
  if (::unlink(name.constData()) != 0 && errno != ENOENT)
    return QStringLiteral("Cannot remove the old socket %1: %2.").arg(path_, Errno(errno));
  if (log_)
    log_(QStringLiteral("Replaced the control socket %1 of a program that has ended.").arg(path_));
  return QString();
}

// The order matters: path length, folder, stale socket, then bind, chmod, lstat and listen with a
// backlog of 8. A failure after bind closes the descriptor and removes the new file. The lstat
// records device and inode, so the destructor removes only this file, and the group, which Allowed
// compares against. A second call is refused.
QString Server::Listen(const QString& path, Access access) {
  if (listenFd_ >= 0) return QStringLiteral("The control socket listens already.");
  path_ = path;
  access_ = access;
  sockaddr_un address{};
  if (!FillAddress(path, address))
    return QStringLiteral("The control socket's path %1 is too long.").arg(path);
  if (QString why = PrepareFolder(QFileInfo(path).path()); !why.isEmpty()) return why;
  if (QString why = ClearStaleSocket(); !why.isEmpty()) return why;

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QStringLiteral("Cannot make a socket: %1.").arg(Errno(errno));
  // bind() makes the file and fails when one is there: a program that
  // bound in the meantime keeps its socket. The folder keeps others out
  // until the mode below is set.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return QStringLiteral("Cannot make the control socket %1: %2.").arg(path, Errno(error));
  }
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::chmod(name.constData(), access == Access::Group ? 0660 : 0600) != 0 ||
      ::lstat(name.constData(), &st) != 0 || ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return QStringLiteral("Cannot make the control socket %1: %2.").arg(path, Errno(error));
  }
  listenFd_ = fd;
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  socketGid_ = st.st_gid;
  listener_ = std::make_unique<Listener>();
  listener_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(listener_->notifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
  return QString();
}

// Fills `peer` from the credentials before any refusal, so the caller can log who was refused.
// Root and this process's effective uid always pass. With group access, a peer also passes when
// its primary gid, or one of its supplementary groups, is the socket file's group.
bool Server::Allowed(int fd, Peer& peer) const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  peer.pid = credentials.pid;
  if (credentials.uid == 0 || credentials.uid == ::geteuid()) return true;
  if (access_ != Access::Group) return false;
  if (credentials.gid == socketGid_) return true;
  // The peer's supplementary groups, as they were when it connected.
  std::vector<gid_t> groups(64);
  // SO_PEERGROUPS fails with ERANGE when the buffer is short. The buffer then grows to the
  // reported size or doubles, starting from 64 entries. It gives up once it holds 65536 entries.
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      return std::find(groups.begin(), groups.end(), socketGid_) != groups.end();
    }
    if (errno != ERANGE || groups.size() >= 65536) return false;
    groups.resize(std::max<size_t>(bytes / sizeof(gid_t), groups.size() * 2));
  }
}

void Server::Accept() {
  // Accepts until accept4 fails, since one readiness signal can stand for several pending
  // connections. A peer that fails the check is closed without an answer.
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: none left; anything else: the next one may do
    Peer peer;
    if (!Allowed(fd, peer)) {
      ::close(fd);
      Refused(QStringLiteral("refused a connection from uid %1 (process %2)")
                  .arg(peer.uid)
                  .arg(peer.pid));
      continue;
    }
    // sessions_ still counts dead sessions until their deferred erase has run.
    if (static_cast<int>(sessions_.size()) >= kMaxConnections) {
      // Said before the close, so that the client does not take the close
      // for the peer check's.
      const QByteArray answer =
          FormatAnswer({Result::TooManyConnections,
                        QStringLiteral("too many connections (%1): try again").arg(kMaxConnections),
                        {}});
      (void)!::send(fd, answer.constData(), static_cast<size_t>(answer.size()),
                    MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      Refused(QStringLiteral("too many connections (%1): one from uid %2 (process %3) closed")
                  .arg(kMaxConnections)
                  .arg(peer.uid)
                  .arg(peer.pid));
      continue;
    }
    // The user name is looked up only for a connection that is kept.
    peer.user = UserName(peer.uid);
    const uint64_t id = ++lastId_;
    auto session = std::make_unique<Session>();
    session->id = id;
    session->fd = fd;
    session->peer = peer;
    session->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    session->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    session->writable->setEnabled(false);
    // The lambdas capture the id, not the session, so a signal after Close finds nothing through
    // Find.
    QObject::connect(session->readable.get(), &QSocketNotifier::activated,
                     [this, id] { Read(id); });
    QObject::connect(session->writable.get(), &QSocketNotifier::activated,
                     [this, id] { Flush(id); });
    Session& s = *session;
    sessions_.emplace(id, std::move(session));
    Touch(s);
  }
}

void Server::Refused(const QString& line) {
  // Rate-limits refusal logging. The first refusal is logged at once and opens a kRefusalLogMs
  // window. Later refusals in that window are only counted, keeping the last line. Five in one
  // window give the first line now and "4 more … (the last: …)" when the window ends.
  if (refusalTimer_) {
    ++refusalsUnsaid_;
    lastRefusal_ = line;
    return;
  }
  if (log_) log_(QStringLiteral("Control socket: %1.").arg(line));
  StartRefusalMinute();
}

void Server::StartRefusalMinute() {
  refusalTimer_ = loop_.StartTimer(kRefusalLogMs, [this] {
    refusalTimer_ = 0;
    RefusalMinuteOver();
  });
}

void Server::RefusalMinuteOver() {
  // A window with no refusals opens no new one, so the next refusal is logged at once.
  if (refusalsUnsaid_ == 0) return;  // a quiet minute: the next refusal is said at once
  if (log_)
    log_(QStringLiteral("Control socket: %1 more connections refused in the last minute (the last: "
                        "%2).")
             .arg(refusalsUnsaid_)
             .arg(lastRefusal_));
  refusalsUnsaid_ = 0;
  // The count said opens another minute, so that a steady flood is one line
  // a minute.
  if (!refusalTimer_ && *self_) StartRefusalMinute();
}

// Returns null for both an unknown id and a dead session.
Server::Session* Server::Find(uint64_t id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() || it->second->dead ? nullptr : it->second.get();
}

// Restarts the idle timer. When it fires, a session that is still waiting (a set, a settle, a
// watch) gets another period instead of being closed, so only sessions with no request pending
// time out.
void Server::Touch(Session& session) {
  if (session.idle) loop_.StopTimer(session.idle);
  const uint64_t id = session.id;
  session.idle = loop_.StartTimer(kIdleMs, [this, id] {
    Session* s = Find(id);
    if (!s) return;
    s->idle = 0;
    if (s->waiting)
      Touch(*s);
    else
      Close(id);
  });
}

// Reads until the socket would block, appending to `in`, then handles whatever complete lines
// arrived.
void Server::Read(uint64_t id) {
  Session* session = Find(id);
  if (!session) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(session->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      session->in.append(buffer, n);
      // A line longer than any request: no need to read the rest of it.
      if (session->in.size() > kMaxRequestBytes && !session->in.contains('\n')) break;
      // Requests sent faster than their answers are read wait in the
      // socket, not here: reading goes on once these are answered.
      if (session->in.size() > kMaxBufferedBytes) {
        session->readable->setEnabled(false);
        break;
      }
      continue;
    }
    // Any other case (end of stream, or an error) means the peer has stopped sending.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // The peer is done sending: it may still read its answers (it shut
    // down its sending side only), or it is gone (both sides: POLLHUP).
    session->inputEnded = true;
    session->readable->setEnabled(false);
    // poll with a zero timeout only inspects the socket. POLLHUP or POLLERR means both directions
    // are closed, so no answer could be read.
    pollfd p{session->fd, POLLOUT, 0};
    if (n < 0 || (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)))) {
      Close(id);
      return;
    }
    break;
  }
  // Any data read counts as activity and restarts the idle timer.
  Touch(*session);
  HandleLines(id);
}

// Takes complete lines one at a time. The session is looked up again on each turn, because Handle
// can close it or start a wait.
void Server::HandleLines(uint64_t id) {
  for (;;) {
    Session* session = Find(id);
    if (!session || session->waiting || session->closing) return;
    // Answers go out before the next request is read: a client that sends
    // and never reads cannot make the server keep them.
    if (!session->out.isEmpty()) return;
    const qsizetype end = session->in.indexOf('\n');
    QByteArray line;
    if (end >= 0) {
      line = session->in.left(end);
      session->in.remove(0, end + 1);
      // Reading resumes once `in` is back under the cap, unless the peer has ended its input.
      if (!session->inputEnded && session->in.size() <= kMaxBufferedBytes)
        session->readable->setEnabled(true);
    } else if (session->in.size() > kMaxRequestBytes) {
      session->in.clear();
      session->closing = true;
      Send(id, {Result::BadRequest,
                QStringLiteral("a request line is at most %1 bytes").arg(kMaxRequestBytes),
                {}});
      return;
    } else if (session->inputEnded) {
      // The last line without its "\n" (a request typed and ended with ^D).
      line = session->in;
      session->in.clear();
      if (line.trimmed().isEmpty()) {
        Close(id);
        return;
      }
    } else {
      return;
    }
    // A trailing carriage return is dropped, so clients that end lines with CRLF work. A blank
    // line is skipped without an answer.
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    Handle(*session, line);
  }
}

// Parses one line and dispatches it. Every kind except set, wait and watch is answered before this
// returns. A named asker is set only on a local copy of the peer; the session's own peer stays as
// accepted.
void Server::Handle(Session& session, const QByteArray& line) {
  const uint64_t id = session.id;
  QString why;
  const auto request = ParseRequest(line, &why);
  if (!request) {
    Send(id, {Result::BadRequest, why, {}});
    return;
  }
  Peer peer = session.peer;
  if (!request->asker.isEmpty()) {
    if (!MayNameAsker(peer)) {
      Send(id, {Result::Refused,
                QStringLiteral("Only root and the web program's user may name another asker."),
                {}});
      if (log_)
        log_(QStringLiteral("Control socket: %1 (uid %2) may not ask as %3; refused.")
                 .arg(peer.user)
                 .arg(peer.uid)
                 .arg(request->asker));
      return;
    }
    peer.asker = request->asker;
  }
  switch (request->kind) {
    case RequestKind::Rows:
      SendRows(id, panel_.Rows(request->sinceMs, request->limit));
      return;
    case RequestKind::Status:
      Send(id, {Result::Done, {}, QJsonObject{{"status", panel_.Status()}}});
      return;
    case RequestKind::Alarms:
      Send(id, {Result::Done, {}, QJsonObject{{"alarms", panel_.Alarms()}}});
      return;
    case RequestKind::Ack: {
      const auto count = panel_.Ack(request->text, session.peer);
      if (!count)
        Send(
            id,
            {Result::BadRequest, QStringLiteral("\"%1\" is no alarm kind").arg(request->text), {}});
      else if (*count == 0)
        Send(id, {Result::Refused, QStringLiteral("No alarm waits to be acknowledged."), {}});
      else
        Send(id, {Result::Done, {}, QJsonObject{{"acknowledged", *count}}});
      // Ack, dismiss and program can change the status, so watchers are told. StatusChanged does
      // nothing when nobody watches.
      StatusChanged();
      return;
    }
    case RequestKind::Dismiss:
      if (panel_.Dismiss(session.peer))
        Send(id, {Result::Done, {}, {}});
      else
        Send(id, {Result::Refused, QStringLiteral("No \"Press Set\" notice is active."), {}});
      StatusChanged();
      return;
    case RequestKind::Note: {
      const NoteReply reply = panel_.Note(request->text, peer);
      if (reply.written)
        Send(id, {Result::Done, {}, QJsonObject{{"note", reply.text}}});
      else
        Send(id, {Result::Refused, reply.why, {}});
      return;
    }
    case RequestKind::Program: {
      const ProgramReply reply = panel_.Program(request->text, request->name, peer);
      if (reply.done)
        Send(id, {Result::Done, {}, reply.fields});
      else
        Send(id, {Result::Refused, reply.why, {}});
      StatusChanged();
      return;
    }
    case RequestKind::Set:
      // Holds back the session's next request until the Set's answer comes, through Finished.
      session.waiting = true;
      Enqueue(id, request->text, peer, request->settle);
      return;
    case RequestKind::Watch:
      StartWatch(session);
      return;
    case RequestKind::Wait:
      // The wait measures against the last whole set point recorded by SetPointSent. Its timeout
      // counts from now, since the request did not queue.
      if (!lastSetPoint_) {
        Send(id, {Result::Refused,
                  QStringLiteral("No set point has gone out since Quorvin started: there is "
                                 "nothing to wait for."),
                  {}});
        return;
      }
      session.waiting = true;
      StartSettling(id, *lastSetPoint_, *request->settle, loop_.TickCount());
      return;
  }
}

// The first status goes out at once, and its time-free copy becomes the baseline for later
// changes.
void Server::StartWatch(Session& session) {
  // Never answered: the connection is the watch's from here on.
  session.waiting = true;
  session.watching = true;
  const QJsonObject status = panel_.Status();
  session.lastStatus = WithoutTime(status);
  Send(session.id, {Result::Done, {}, QJsonObject{{"status", status}}});
}

void Server::StatusChanged() {
  // Coalesces changes. One zero-delay timer gathers every change made before the loop runs again
  // into a single SendToWatchers, which reads the status only then.
  if (changeTimer_) return;
  const bool anyWatcher = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& entry) {
    return entry.second->watching && !entry.second->dead;
  });
  if (!anyWatcher) return;
  changeTimer_ = loop_.StartTimer(0, [this] {
    changeTimer_ = 0;
    SendToWatchers();
  });
}

void Server::SendToWatchers() {
  // Ids are gathered first and each looked up again, because Flush or Close may end a session
  // during the loop.
  std::vector<uint64_t> watchers;
  for (const auto& [id, session] : sessions_)
    if (session->watching && !session->dead) watchers.push_back(id);
  if (watchers.empty()) return;
  const QJsonObject status = panel_.Status();
  const QJsonObject compared = WithoutTime(status);
  // Formatted once and shared by every watcher that gets it.
  const QByteArray line = FormatAnswer({Result::Done, {}, QJsonObject{{"status", status}}});
  for (const uint64_t id : watchers) {
    Session* session = Find(id);
    if (!session || session->lastStatus == compared) continue;
    // A watcher whose unsent output plus this line would exceed kMaxWatchBacklogBytes is closed
    // rather than buffered further.
    if (session->out.size() + line.size() > kMaxWatchBacklogBytes) {
      if (log_)
        log_(QStringLiteral("Control socket: a watcher (uid %1, process %2) reads nothing; closed.")
                 .arg(session->peer.uid)
                 .arg(session->peer.pid));
      Close(id);
      continue;
    }
    session->lastStatus = compared;
    session->out += line;
    Flush(id);
  }
}

bool Server::MayNameAsker(const Peer& peer) const {
  // An empty webUser_ admits nobody by name. The web user is matched by name, and root and this
  // process's own uid by number.
  return peer.uid == 0 || peer.uid == ::geteuid() || (!webUser_.isEmpty() && peer.user == webUser_);
}

void Server::SendRows(uint64_t id, const RowsReply& reply) {
  if (!reply.kept) {
    Send(id, {Result::Refused, reply.why, {}});
    return;
  }
  // As many rows as fit the answer's bound, never parting rows of the same
  // instant: a client asks again after the last row's time and would miss
  // the rest of them.
  QJsonArray rows;
  qsizetype bytes = 0;
  bool cut = false;
  for (const QJsonValue& row : reply.rows) {
    // Each row is measured as compact JSON plus one byte toward the kMaxRowsAnswerBytes bound.
    const qsizetype size = QJsonDocument(row.toObject()).toJson(QJsonDocument::Compact).size() + 1;
    if (bytes + size > kMaxRowsAnswerBytes) {
      cut = true;
      break;
    }
    bytes += size;
    rows.append(row);
  }
  // The first row left out is at index rows.size(). Kept rows at its time are dropped too, but one
  // always stays. With kept rows at 5, 7, 7 and the next at 7, only the row at 5 is sent, and the
  // client asks again after 5.
  if (cut && rows.size() > 1) {
    const QJsonValue next = reply.rows.at(rows.size()).toObject().value(QLatin1String("time_ms"));
    while (rows.size() > 1 && rows.last().toObject().value(QLatin1String("time_ms")) == next)
      rows.removeLast();
  }
  // "more" is set when this bound cut rows or the panel's own limit did.
  Send(id, {Result::Done, {}, QJsonObject{{"rows", rows}, {"more", cut || reply.more}}});
}

void Server::Send(uint64_t id, const Answer& answer) {
  // Nothing is queued for a session that is gone or dead.
  Session* session = Find(id);
  if (!session) return;
  session->out += FormatAnswer(answer);
  Flush(id);
}

// Writes as much of `out` as the socket takes. On EAGAIN the write notifier is enabled, and it
// calls Flush again once there is room.
void Server::Flush(uint64_t id) {
  Session* session = Find(id);
  if (!session) return;
  while (!session->out.isEmpty()) {
    const ssize_t n = ::send(session->fd, session->out.constData(),
                             static_cast<size_t>(session->out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      session->out.remove(0, n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      session->writable->setEnabled(true);
      return;
    }
    Close(id);  // the peer is gone
    return;
  }
  session->writable->setEnabled(false);
  // With everything written, a session marked closing, or one whose peer ended its input with
  // nothing left to answer, is closed.
  if (session->closing || (session->inputEnded && !session->waiting && session->in.isEmpty())) {
    Close(id);
    return;
  }
  // Requests that came while an answer was going out. Not from inside the
  // notifier's signal, where Handle could close this session under it.
  if (!session->waiting && !session->in.isEmpty()) {
    std::weak_ptr<Server*> self = self_;
    loop_.StartTimer(0, [self, id] {
      if (auto server = self.lock(); server && *server) (*server)->HandleLines(id);
    });
  }
}

// Ends a set or wait for a session: clears waiting, restarts the idle timer, and takes the next
// buffered request.
void Server::Finished(uint64_t id) {
  if (Session* session = Find(id)) {
    session->waiting = false;
    Touch(*session);
    HandleLines(id);  // closes a session whose peer has sent its last request
  }
}

// Marks the session dead and stops its timers and notifiers at once. A running settle is dropped
// unanswered. The notifiers, the descriptor and the map entry go on a later turn. shutdown ends
// both directions now, so the peer sees the close before the descriptor is freed.
void Server::Close(uint64_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->dead) return;
  Session& session = *it->second;
  session.dead = true;
  // Its wait ends with it, unanswered; nothing else.
  if (session.settleTimeout) loop_.StopTimer(session.settleTimeout);
  session.settleTimeout = 0;
  session.settling.reset();
  session.readable->setEnabled(false);
  session.writable->setEnabled(false);
  if (session.idle) loop_.StopTimer(session.idle);
  session.idle = 0;
  ::shutdown(session.fd, SHUT_RDWR);
  // The notifiers may be inside their own signal now: they go, with the
  // descriptor, at the next message.
  std::weak_ptr<Server*> self = self_;
  loop_.StartTimer(0, [self, id] {
    auto server = self.lock();
    if (!server || !*server) return;
    auto& sessions = (*server)->sessions_;
    auto found = sessions.find(id);
    if (found == sessions.end()) return;
    found->second->readable.reset();
    found->second->writable.reset();
    ::close(found->second->fd);
    sessions.erase(found);
  });
}

void Server::Enqueue(uint64_t id, const QString& text, const Peer& peer,
                     const std::optional<SettleRule>& settle) {
  // Each queued Set has its own expiry of kSetWaitMs. The arrival tick is kept so that a settle's
  // timeout counts from the request, not from when the Set ran.
  const auto expiry = loop_.StartTimer(kSetWaitMs, [this, id] { Expire(id); });
  waitingSets_.push_back({id, text, peer, expiry, settle, loop_.TickCount()});
  TryStartSet();
}

void Server::Expire(uint64_t id) {
  // Finds the Set only while it is still queued. TryStartSet stops the expiry when it takes a Set,
  // and when it drops one whose session is gone.
  auto it = std::find_if(waitingSets_.begin(), waitingSets_.end(),
                         [id](const PendingSet& p) { return p.session == id; });
  if (it == waitingSets_.end()) return;
  waitingSets_.erase(it);
  Send(id, {Result::Busy,
            QStringLiteral("Another Set ran for %1 s: nothing was sent.").arg(kSetWaitMs / 1000),
            {}});
  Finished(id);
}

void Server::TryStartSet() {
  // Sets whose clients have gone are not sent: nobody waits for them.
  while (!waitingSets_.empty() && !Find(waitingSets_.front().session)) {
    loop_.StopTimer(waitingSets_.front().expiry);
    waitingSets_.pop_front();
  }
  // Only one Set runs at a time across all sessions.
  if (setInFlight_ || waitingSets_.empty()) return;
  // While the panel runs a Set of its own, the queue is retried every kSetPollMs, with at most one
  // poll timer.
  if (panel_.SetBusy()) {
    if (!pollTimer_)
      pollTimer_ = loop_.StartTimer(kSetPollMs, [this] {
        pollTimer_ = 0;
        TryStartSet();
      });
    return;
  }
  const PendingSet next = waitingSets_.front();
  waitingSets_.pop_front();
  loop_.StopTimer(next.expiry);
  setInFlight_ = true;
  std::weak_ptr<Server*> self = self_;
  const uint64_t id = next.session;
  const std::optional<SettleRule> settle = next.settle;
  const uint32_t arrived = next.arrivedTick;
  // Nothing after this call: `done` may run inside it.
  panel_.RequestSet(next.text, next.peer, [self, id, settle, arrived](const SetReply& reply) {
    auto server = self.lock();
    if (!server || !*server) return;
    Server& s = **server;
    s.setInFlight_ = false;
    // A Sent reply with a rule starts settling instead of answering. The session stays waiting
    // until EndSettling calls Finished.
    if (reply.kind == SetReply::Sent && settle) {
      // Answered when it settles: the set point that went out is the one
      // waited for, whatever another asker sends meanwhile.
      s.StartSettling(id, reply.celsius, *settle, arrived);
      s.TryStartSet();
      return;
    }
    Answer answer;
    switch (reply.kind) {
      case SetReply::Sent:
        answer = {Result::Done, {}, QJsonObject{{"set_point_c", reply.celsius}}};
        break;
      case SetReply::Refused:
        answer = {Result::Refused, reply.why, {}};
        break;
      case SetReply::NotReached:
        answer = {Result::NotReached, reply.why, QJsonObject{{"set_point_c", reply.celsius}}};
        break;
    }
    s.Send(id, answer);
    // Finished first, so the session can take its next request, then the next queued Set is
    // started.
    s.Finished(id);
    s.TryStartSet();
  });
}

// The timeout counts from arrival: with timeoutMs 60000 and 15000 ms spent in the queue, 45000 ms
// remain. If the whole timeout has already passed, a zero-delay timer ends it. Unsigned
// subtraction keeps `spent` right across a wrap of the tick count.
void Server::StartSettling(uint64_t id, double setPointC, const SettleRule& rule,
                           uint32_t arrivedTick) {
  Session* session = Find(id);
  if (!session) return;
  const uint32_t now = loop_.TickCount();
  const uint32_t spent = now - arrivedTick;
  session->settling = std::make_unique<Settling>(setPointC, rule, now);
  const uint32_t left = rule.timeoutMs > spent ? rule.timeoutMs - spent : 0;
  std::weak_ptr<Server*> self = self_;
  session->settleTimeout = loop_.StartTimer(left, [self, id] {
    if (auto server = self.lock(); server && *server) (*server)->SettleTimeout(id);
  });
}

// Stops the timer and drops the Settling before answering, so neither a late timeout nor a reading
// can answer twice.
void Server::EndSettling(Session& session, const Answer& answer) {
  const uint64_t id = session.id;
  if (session.settleTimeout) loop_.StopTimer(session.settleTimeout);
  session.settleTimeout = 0;
  session.settling.reset();
  Send(id, answer);
  Finished(id);
}

void Server::SettleTimeout(uint64_t id) {
  Session* session = Find(id);
  if (!session || !session->settling) return;
  session->settleTimeout = 0;
  const Settling& settling = *session->settling;
  const std::optional<double> last = settling.LastReadingC();
  const uint32_t tick = loop_.TickCount();
  // last_reading_c is JSON null when the Settling has no reading to report.
  Answer answer{Result::Timeout,
                QStringLiteral("Not settled at %1 °C in the time given: %2.")
                    .arg(platform::NumberText(settling.SetPointC()), settling.WhyNotSettled(tick)),
                QJsonObject{{"set_point_c", settling.SetPointC()},
                            {"last_reading_c", last ? QJsonValue(*last) : QJsonValue()}}};
  EndSettling(*session, answer);
}

void Server::Sensor1Reading(std::optional<double> wholeC) {
  const uint32_t tick = loop_.TickCount();
  // Every active settle gets the reading first. Those that report settled are answered afterwards,
  // each looked up again.
  std::vector<uint64_t> settled;
  for (auto& [id, session] : sessions_)
    if (!session->dead && session->settling && session->settling->Reading(wholeC, tick))
      settled.push_back(id);
  for (const uint64_t id : settled) {
    Session* session = Find(id);
    if (!session || !session->settling) continue;
    const Settling& settling = *session->settling;
    EndSettling(*session, {Result::Done,
                           {},
                           QJsonObject{{"set_point_c", settling.SetPointC()},
                                       {"settled_s", settling.SettledAfterMs() / 1000.0},
                                       {"last_reading_c", *settling.LastReadingC()}}});
  }
}

void Server::ModuleLost() {
  // Only informs the running settles; no answer goes out here.
  for (auto& [id, session] : sessions_)
    if (session->settling) session->settling->Lost();
}

void Server::SetPointSent(double celsius, bool whole, const QString& source) {
  // Only a whole set point is remembered for later waits, but every set point sent, whole or not,
  // interrupts all running settles.
  if (whole) lastSetPoint_ = celsius;
  std::vector<uint64_t> running;
  for (const auto& [id, session] : sessions_)
    if (!session->dead && session->settling) running.push_back(id);
  for (const uint64_t id : running) {
    Session* session = Find(id);
    if (!session || !session->settling) continue;
    const double waited = session->settling->SetPointC();
    EndSettling(
        *session,
        {Result::Interrupted,
         QStringLiteral("%1 sent the set point %2 °C: the wait for %3 °C ended.")
             .arg(source, platform::NumberText(celsius), platform::NumberText(waited)),
         QJsonObject{{"set_point_c", waited}, {"by", source}, {"new_set_point_c", celsius}}});
  }
}

}  // namespace controlsocket
