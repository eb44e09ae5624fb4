/*
 * Tracks the modules whose control sockets appear in the given folders and talks to them over
 * local sockets. Start runs Scan now and then every kScanMs, and polls every link every kStatusMs.
 * Scan keeps one Link per module name, replacing a link whose socket path changed and dropping one
 * whose socket vanished. Each Link holds one long connection that carries status and program
 * requests, counts the requests still unanswered and times the gap since its last good answer. Its
 * readyRead handler folds answers into the View and reports changes through the callback. Ask
 * works apart from this: each request gets one short connection, kept alive by shared pointers
 * captured in its handlers.
 */
#include "web/Modules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>

#include "controlsocket/Protocol.h"
#include "controlsocket/SocketPaths.h"

namespace web {

// One module's lasting connection. The map owns each Link through a unique_ptr, so the raw Link
// pointer captured in its socket's handlers stays valid until the link is erased or reset; either
// of those also destroys the socket.
struct Modules::Link {
  View view;
  std::unique_ptr<QLocalSocket> socket;
  QByteArray in;
  int asked = 0;  // requests written and not yet answered
  QElapsedTimer lastAnswer;
  bool seen = true;  // found in the last scan
};

namespace {

// Shaped like a socket's own refusal, so Ask's caller handles both in the same way.
QJsonObject Refusal(const char* result, const QString& why) {
  return QJsonObject{{"version", controlsocket::kVersion}, {"result", result}, {"why", why}};
}

}  // namespace

QStringList SocketFolders() {
  // The service folder comes first, so its modules win over the desktop folder's modules of the
  // same name.
  QStringList folders{QString::fromLatin1(controlsocket::kServiceFolder)};
  const QString desktop = controlsocket::DesktopFolder();
  if (!desktop.isEmpty()) folders.append(desktop);
  return folders;
}

Modules::Modules(QStringList folders) : folders_(std::move(folders)) {}

Modules::~Modules() {
  *alive_ = false;
}

void Modules::Start(Changed changed) {
  changed_ = std::move(changed);
  scanTimer_ = std::make_unique<QTimer>();
  // The lambdas capture this; the timers belong to the object and die with it.
  QObject::connect(scanTimer_.get(), &QTimer::timeout, [this] { Scan(); });
  scanTimer_->start(kScanMs);
  pollTimer_ = std::make_unique<QTimer>();
  QObject::connect(pollTimer_.get(), &QTimer::timeout, [this] {
    for (auto& [name, link] : links_) Poll(*link);
  });
  pollTimer_->start(kStatusMs);
  Scan();
}

void Modules::Scan() {
  // name -> (socket, simulated), the first found of each name winning,
  // a real module over a simulated one.
  std::map<QString, std::pair<QString, bool>> found;
  // Runs two passes, real sockets first, so a real name is taken before its simulated twin; within
  // each pass the folders go in order. Example: with x.sock in the desktop folder and x.sim.sock
  // in the service folder, the real one wins.
  for (bool simulated : {false, true})
    for (const QString& folder : folders_) {
      const QStringList files =
          QDir(folder).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
      for (const QString& file : files) {
        const bool sim = file.endsWith(u".sim.sock");
        if (sim != simulated) continue;
        // Strips ".sim.sock" (9 characters) or ".sock" (5): "pump.sim.sock" gives "pump".
        const QString name = file.chopped(sim ? 9 : 5);
        if (!controlsocket::IsModuleName(name) || found.count(name)) continue;
        found[name] = {folder + u'/' + file, sim};
      }
    }
  // Every link is marked unseen; the loop below marks those found again, and the last loop erases
  // the rest.
  for (auto& [name, link] : links_) link->seen = false;
  for (const auto& [name, where] : found) {
    auto& link = links_[name];
    // A module now found at another path gets a fresh link and connection, and its view starts
    // over: unreachable, with no status.
    if (link && link->view.socket != where.first) link.reset();  // another socket now
    if (!link) {
      link = std::make_unique<Link>();
      link->view.name = name;
      link->view.socket = where.first;
      link->view.simulated = where.second;
      // A new link is asked at once rather than at the next poll tick.
      Poll(*link);
    }
    link->seen = true;
  }
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second->seen) {
      ++it;
      continue;
    }
    // The view is copied before the erase and reported as unreachable, as the module's last view.
    View gone = it->second->view;
    gone.reachable = false;
    it = links_.erase(it);
    if (changed_) changed_(gone);
  }
}

void Modules::SetReachable(Link& link, bool reachable) {
  // Only real changes are reported, so repeated errors or timeouts call back once.
  if (link.view.reachable == reachable) return;
  link.view.reachable = reachable;
  if (changed_) changed_(link.view);
}

void Modules::Poll(Link& link) {
  // With requests out and an answer within kStatusDeadlineMs, this tick sends nothing, so requests
  // do not pile up behind a slow module.
  if (link.asked && link.lastAnswer.isValid() && link.lastAnswer.elapsed() < kStatusDeadlineMs)
    return;  // its answer is on its way
  if (link.asked || !link.socket || link.socket->state() != QLocalSocket::ConnectedState) {
    // No answer in time, or no connection: start again.
    if (link.asked) SetReachable(link, false);
    // Replacing the socket destroys the old one and its connections, so its late answers cannot
    // reach this link.
    link.socket = std::make_unique<QLocalSocket>();
    link.in.clear();
    link.asked = 0;
    QLocalSocket* socket = link.socket.get();
    Link* l = &link;
    QObject::connect(socket, &QLocalSocket::readyRead, [this, l, socket] {
      l->in += socket->readAll();
      // Each answer line, good or not, settles one request, and asked never drops below zero.
      for (qsizetype end; (end = l->in.indexOf('\n')) >= 0;) {
        const QByteArray line = l->in.left(end);
        l->in.remove(0, end + 1);
        l->asked = std::max(0, l->asked - 1);
        const auto answer = controlsocket::ParseAnswer(line);
        // Only Done answers count as signs of life and update the view; any other answer still
        // settles its request.
        if (!answer || answer->result != controlsocket::Result::Done) continue;
        l->lastAnswer.start();
        View next = l->view;
        next.reachable = true;
        if (answer->fields.contains(QLatin1String("status"))) {
          next.status = answer->fields.value(QLatin1String("status")).toObject();
          // When the status shows no program loaded, the stored program answer is cleared.
          if (next.status.value(QLatin1String("program")).isNull()) next.program = QJsonObject();
        } else if (answer->fields.contains(QLatin1String("program"))) {
          next.program = answer->fields.value(QLatin1String("program")).toObject();
        }
        const bool changed =
            next.status != l->view.status || next.program != l->view.program || !l->view.reachable;
        l->view = next;
        if (changed && changed_) changed_(l->view);
      }
      // An unfinished line past the answer limit drops the connection, and a later poll connects
      // again.
      if (l->in.size() > controlsocket::kMaxAnswerBytes) socket->abort();
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, [this, l] { SetReachable(*l, false); });
    socket->connectToServer(link.view.socket);
  }
  // When connecting failed straight away, nothing is written; asked stays zero, so the next tick
  // starts over.
  if (link.socket->state() == QLocalSocket::UnconnectedState) return;
  link.socket->write(controlsocket::FormatRequest({controlsocket::RequestKind::Status, {}}));
  ++link.asked;
  // A program's time left is in its own answer, not in the status.
  if (link.view.status.value(QLatin1String("program")).isObject()) {
    link.socket->write(
        controlsocket::FormatRequest({controlsocket::RequestKind::Program, "status"}));
    ++link.asked;
  }
  // The first request starts the clock that the deadline check at the top measures.
  if (!link.lastAnswer.isValid()) link.lastAnswer.start();
  // The deadline runs from the request when answers have been coming.
  else if (link.lastAnswer.elapsed() > kStatusMs * 2)
    link.lastAnswer.restart();
}

std::vector<Modules::View> Modules::List() const {
  std::vector<View> views;
  // The views come out in name order, the map's order.
  for (const auto& [name, link] : links_) views.push_back(link->view);
  return views;
}

const Modules::View* Modules::Find(const QString& name) const {
  const auto it = links_.find(name);
  return it == links_.end() ? nullptr : &it->second->view;
}

QJsonObject Modules::ToJson(const View& view) {
  // Empty objects become JSON null, so a client sees null until the first answer has come.
  return QJsonObject{{"name", view.name},
                     {"simulated", view.simulated},
                     {"reachable", view.reachable},
                     {"status", view.status.isEmpty() ? QJsonValue() : QJsonValue(view.status)},
                     {"program", view.program.isEmpty() ? QJsonValue() : QJsonValue(view.program)}};
}

void Modules::Ask(const QString& name, const QJsonObject& request, Answered done) {
  const View* view = Find(name);
  if (!view) {
    done(Refusal("no_such_module", QStringLiteral("No module %1 runs on this PC.").arg(name)));
    return;
  }
  // The call's state lives in shared pointers captured by the handlers, so it outlives this call
  // until the connections holding it are cut.
  auto socket = std::make_shared<QLocalSocket>();
  auto in = std::make_shared<QByteArray>();
  auto finished = std::make_shared<bool>(false);
  auto timer = std::make_shared<QTimer>();
  auto finish = [socket, finished, timer, done](const QJsonObject& answer) {
    // The first of answer, error or timeout wins and later ones are ignored, so done runs once.
    if (*finished) return;
    *finished = true;
    timer->stop();
    // The connections hold the socket and the timer: they go, and with them
    // both, after this signal (not from inside it).
    QTimer::singleShot(0, [socket, timer] {
      socket->disconnect();
      timer->disconnect();
      socket->abort();
    });
    done(answer);
  };
  // The request goes out as one compact JSON line once the connection is up.
  QObject::connect(socket.get(), &QLocalSocket::connected, [socket, request] {
    socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
  });
  QObject::connect(socket.get(), &QLocalSocket::readyRead, [socket, in, finish] {
    *in += socket->readAll();
    const qsizetype end = in->indexOf('\n');
    // Only the first line is read; while it is incomplete, input past the limit ends the wait.
    if (end < 0) {
      if (in->size() > controlsocket::kMaxAnswerBytes)
        finish(Refusal("bad_request", QStringLiteral("The module's answer is too long.")));
      return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(in->left(end));
    // The line must parse both as a JSON object and as a protocol answer; the object is then
    // passed on whole.
    if (!document.isObject() || !controlsocket::ParseAnswer(in->left(end)))
      finish(Refusal("bad_request", QStringLiteral("The module's answer is no answer.")));
    else
      finish(document.object());
  });
  QObject::connect(
      socket.get(), &QLocalSocket::errorOccurred,
      [socket, finish, name](QLocalSocket::LocalSocketError error) {
        // The socket error picks the refusal: a peer that closed, access denied, or anything else
        // taken as nothing answering.
        if (error == QLocalSocket::PeerClosedError)
          finish(Refusal("no_permission",
                         QStringLiteral("The module closed the connection without an answer.")));
        else if (error == QLocalSocket::SocketAccessError)
          finish(Refusal("no_permission",
                         QStringLiteral("The web program may not open %1's socket.").arg(name)));
        else
          finish(Refusal("no_such_module",
                         QStringLiteral("Nothing answers on %1's socket.").arg(name)));
      });
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, [finish] {
    finish(Refusal(
        "refused",
        QStringLiteral("The module did not answer within %1 s.").arg(kRequestDeadlineMs / 1000)));
  });
  // The deadline counts from before the connection, so a slow connect counts against it.
  timer->start(kRequestDeadlineMs);
  socket->connectToServer(view->socket);
}

}  // namespace web
