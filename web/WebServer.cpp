/*
 * Serves the page's built-in files and a JSON API over HTTP or HTTPS, and hands WebSocket watch
 * requests to a QWebSocketServer. Each accepted socket gets a Connection keyed by a growing id.
 * Accept wires its signals, Read parses one request at a time from peeked bytes, Handle checks the
 * Host header and Route picks the answer. Answer writes the reply and either rearms the idle timer
 * or closes the connection. Module changes and row queries go out through AskModule, whose answer
 * comes back later by callback and is matched to its connection by id; every deferred lambda
 * checks the shared alive flag before touching the server.
 */
#include "web/WebServer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <vector>

namespace web {

// One HTTP client's state, owned by connections_ under its id; lambdas look it up by id rather
// than holding a pointer, so a connection erased meanwhile is simply not found.
struct WebServer::Connection {
  uint64_t id = 0;
  // Set to null once the socket is closing or handed to the WebSocket server, so later Read or
  // Answer calls on this Connection do nothing.
  QTcpSocket* socket = nullptr;
  QTimer deadline;       // a request's whole time, or the idle time between requests
  bool started = false;  // bytes of a request have come
  bool waiting = false;  // a module's answer is awaited: nothing more is read
  // Set by Close, by Answer without keep-alive and by Upgrade, so open_ is decremented once per
  // connection.
  bool closed = false;
};

namespace {

// What every answer carries: the page's own files and nothing else may run
// or be fetched, and no other site may frame it.
constexpr const char* kSecurityHeaders[] = {
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'",
    "X-Content-Type-Options: nosniff",
    "X-Frame-Options: DENY",
    "Referrer-Policy: no-referrer",
    "Cache-Control: no-store",
};

QByteArray Json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The body of every error answer: {"error": why}.
QJsonObject Problem(const QString& why) {
  return QJsonObject{{"error", why}};
}

// A fresh list per answer, since Answer appends its own headers to it.
QList<QByteArray> SecurityHeaders() {
  QList<QByteArray> headers;
  for (const char* h : kSecurityHeaders) headers.append(h);
  return headers;
}

// The changes the API passes to a module, by the last part of their path.
bool IsAction(const QString& word) {
  // Only these five words reach a module as changes; watch and rows are routed before this test,
  // and any other last part is a 404.
  for (const char* action : {"set", "ack", "dismiss", "note", "program"})
    if (word == QLatin1String(action)) return true;
  return false;
}

}  // namespace

WebServer::WebServer(Settings settings, Modules& modules, std::function<void(const QString&)> log)
    : settings_(std::move(settings)),
      modules_(modules),
      log_(std::move(log)),
      now_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// Clearing the flag first makes every queued lambda holding a weak copy of alive_ return without
// touching this object, even one that runs while members are still being torn down.
WebServer::~WebServer() {
  *alive_ = false;
  // Signals are cut before aborting, so the disconnected handlers cannot call Close on a map that
  // is being destroyed.
  for (auto& [id, c] : connections_)
    if (c->socket) {
      c->socket->disconnect();
      c->socket->abort();
    }
  // disconnect() comes first so each watcher's own disconnected lambda cannot erase from watchers_
  // while it is being iterated.
  for (auto& [module, ws] : watchers_) {
    ws->disconnect();
    ws->abort();
    ws->deleteLater();
  }
}

// 0 before Listen succeeds, or after a failed listen, which resets server_; with a configured port
// of 0 this is the port the system chose.
quint16 WebServer::Port() const {
  return server_ ? server_->serverPort() : 0;
}

// The settings are checked, the TLS files are loaded and the server listens before the accept,
// WebSocket and module-status handlers are connected and the accounts are read; any failure
// returns before a handler exists.
QString WebServer::Listen() {
  if (QString why = CheckSettings(settings_); !why.isEmpty()) return why;
  if (settings_.Tls()) {
    if (!QSslSocket::supportsSsl()) return QStringLiteral("This Qt has no TLS backend.");
    QFile certFile(settings_.tlsCert), keyFile(settings_.tlsKey);
    if (!certFile.open(QIODevice::ReadOnly))
      return QStringLiteral("Cannot read the certificate %1: %2.")
          .arg(settings_.tlsCert, certFile.errorString());
    if (!keyFile.open(QIODevice::ReadOnly))
      return QStringLiteral("Cannot read the key %1: %2.")
          .arg(settings_.tlsKey, keyFile.errorString());
    // The certificate file may hold a chain; fromData returns every PEM certificate in it, and an
    // empty list is refused below.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyBytes = keyFile.readAll();
    // The settings do not say the key's algorithm, so RSA is tried first and EC second; a key of
    // neither kind stays null.
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty())
      return QStringLiteral("%1 holds no PEM certificate.").arg(settings_.tlsCert);
    if (key.isNull())
      return QStringLiteral("%1 holds no PEM private key (RSA or EC).").arg(settings_.tlsKey);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Client certificates are not asked for: clients prove themselves by password, session cookie
    // or bearer token.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    auto ssl = std::make_unique<QSslServer>();
    ssl->setSslConfiguration(tls);
    // A TLS handshake gets the same bound as a request.
    ssl->setHandshakeTimeout(kRequestMs);
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  if (!server_->listen(settings_.address, settings_.port)) {
    const QString why = QStringLiteral("Cannot listen on %1 port %2: %3.")
                            .arg(settings_.address.toString())
                            .arg(settings_.port)
                            .arg(server_->errorString());
    // Resetting makes Port() report 0 after a failed listen.
    server_.reset();
    return why;
  }
  // One signal may stand for several sockets, so every pending one is taken.
  QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) Accept(socket);
  });
  // This server does not listen itself: Upgrade hands it sockets whose handshake Route accepted,
  // and its mode follows whether the HTTP side uses TLS.
  sockets_ = std::make_unique<QWebSocketServer>(
      QStringLiteral("quorvin-web"),
      settings_.Tls() ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
  QObject::connect(sockets_.get(), &QWebSocketServer::newConnection, [this] {
    while (QWebSocket* ws = sockets_->nextPendingConnection()) {
      // The path was checked before the upgrade: /api/modules/NAME/watch.
      const QString module = ws->requestUrl().path().section(u'/', 3, 3);
      // A multimap, since several viewers may watch one module; each counts in open_ again here
      // after Upgrade took it out.
      watchers_.emplace(module, ws);
      ++open_;
      const Modules::View* view = modules_.Find(module);
      // A module that stopped between Route's check and now is sent as a view with only its name
      // set, so the page still gets a first message.
      Modules::View gone;
      gone.name = module;
      ws->sendTextMessage(QString::fromUtf8(Json(Modules::ToJson(view ? *view : gone))));
      // The disconnected handler may fire after the server is gone; the weak flag keeps it away
      // from watchers_ then.
      std::weak_ptr<bool> alive = alive_;
      QObject::connect(ws, &QWebSocket::disconnected, [this, alive, ws, module] {
        if (alive.expired() || !*alive.lock()) return;
        // Only this socket's entry is removed, and open_ falls only when the entry was found, so a
        // repeated disconnected signal changes nothing.
        for (auto [it, end] = watchers_.equal_range(module); it != end; ++it)
          if (it->second == ws) {
            watchers_.erase(it);
            --open_;
            break;
          }
        ws->deleteLater();
      });
    }
  });
  // Each status update from the modules is serialized once and sent to every watcher registered
  // under that module's name.
  modules_.Start([this](const Modules::View& view) {
    const QString text = QString::fromUtf8(Json(Modules::ToJson(view)));
    std::vector<QWebSocket*> stuck;
    // The bound is 1 << 20 bytes still queued unsent on that watcher's socket.
    for (auto [it, end] = watchers_.equal_range(view.name); it != end; ++it)
      // A viewer that does not read its messages is not waited for: past a
      // bound its connection goes, and its page says the connection is lost.
      if (it->second->bytesToWrite() > (1 << 20))
        stuck.push_back(it->second);
      else
        it->second->sendTextMessage(text);
    // After the loop: a close takes the watcher out of the list.
    for (QWebSocket* ws : stuck) ws->abort();
  });
  // The first read: accountsCheckedMs_ starts at -1, so the throttle is skipped, and
  // accountsStamp_ starts at -1, which no stamp equals, so even a missing file (stamp 0) is looked
  // at once.
  ReloadAccounts();
  return QString();
}

// Reads the users file again only when it changed, at most once a second, and ends sessions it no
// longer backs; called before every authorization and login, so an edit takes effect without a
// restart.
void WebServer::ReloadAccounts() {
  const int64_t now = now_();
  // Example: checked at 5000, a call at 5600 returns at once and one at 6000 looks again; if the
  // clock went back, to 4000 say, now is below the last check and the file is looked at.
  if (accountsCheckedMs_ >= 0 && now - accountsCheckedMs_ < 1000 && now >= accountsCheckedMs_)
    return;
  accountsCheckedMs_ = now;
  const QFileInfo info(settings_.users);
  // The stamp XORs modification time with size, and a missing file stamps 0; an equal stamp is
  // taken as no change and the file is not parsed.
  const qint64 stamp = info.exists() ? info.lastModified().toMSecsSinceEpoch() ^ info.size() : 0;
  if (stamp == accountsStamp_) return;
  QString why;
  auto loaded = Accounts::Load(settings_.users, &why);
  // Said once a change of the file, not at every request.
  accountsStamp_ = stamp;
  if (!loaded) {
    // The accounts as they were stay: a file being edited by hand does not
    // log everybody out, nor in.
    if (log_) log_(QStringLiteral("users file not read: %1").arg(why));
    return;
  }
  if (loaded->List().isEmpty() && log_)
    log_(QStringLiteral("no account in %1 yet: quorvin-web user add NAME --role operator")
             .arg(settings_.users));
  // Replaced only after a successful load; a loaded file with no accounts still replaces the old
  // set.
  accounts_ = std::move(*loaded);
  // Sessions whose account went, or changed role, end.
  const QStringList now_listed = accounts_.List();
  // A session survives only while the line built from its grant, the name, the role word, then the
  // comma-joined modules or *, is among accounts_.List(); a changed role or module list gives
  // another line and ends it.
  sessions_.RemoveUnless([&](const Grant& g) {
    const QString line = g.name + u' ' + RoleWord(g.role) + u' ' +
                         (g.modules.isEmpty() ? QStringLiteral("*") : g.modules.join(u','));
    return now_listed.contains(line);
  });
}

// open_ counts watchers too, so open WebSockets leave less room for HTTP clients. A connection
// past the limit gets a 503 and is never tracked; its socket is deleted on disconnect or aborted
// after a second.
void WebServer::Accept(QTcpSocket* socket) {
  if (open_ >= settings_.maxConnections) {
    socket->write(
        FormatResponse(503, SecurityHeaders(), Json(Problem("Too many connections.")), false));
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
    return;
  }
  ++open_;
  const uint64_t id = ++lastId_;
  auto connection = std::make_unique<Connection>();
  Connection& c = *connection;
  c.id = id;
  c.socket = socket;
  // Memory for one request: what a client sends past it waits in the kernel.
  socket->setReadBufferSize(kMaxHeaderBytes + kMaxBodyBytes + 1024);
  c.deadline.setSingleShot(true);
  // One timer serves two phases: after a request's first bytes it bounds the request and answers
  // 408; before them it is the idle bound and closes quietly; while a module is asked it does
  // nothing.
  QObject::connect(&c.deadline, &QTimer::timeout, [this, id] {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.started && !c.waiting)
      Answer(c, {408, Json(Problem("The request took too long.")), "application/json", {}}, false);
    else if (!c.waiting)
      Close(c);
  });
  // A new connection starts in the idle phase, so a client that never sends is closed after
  // kIdleMs.
  c.deadline.start(kIdleMs);
  QObject::connect(socket, &QTcpSocket::readyRead, [this, id] {
    auto it = connections_.find(id);
    if (it != connections_.end()) Read(*it->second);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, [this, id] {
    auto it = connections_.find(id);
    if (it != connections_.end()) Close(*it->second);
  });
  connections_.emplace(id, std::move(connection));
  // Bytes that arrived before readyRead was connected raise no signal of their own, so they are
  // read now.
  if (socket->bytesAvailable() > 0) Read(c);
}

// Used when the peer disconnects or the idle timer fires. The Connection is erased on the next
// loop turn, not now, because the caller is still running on it.
void WebServer::Close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  c.deadline.stop();
  --open_;
  QTcpSocket* socket = c.socket;
  c.socket = nullptr;
  if (socket) {
    // Handlers are cut first so disconnectFromHost cannot call back into Close.
    socket->disconnect();
    socket->disconnectFromHost();
    socket->deleteLater();
  }
  const uint64_t id = c.id;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, [this, alive, id] {
    if (auto a = alive.lock(); a && *a) connections_.erase(id);
  });
}

// Bytes are peeked, not read: they stay in the socket until a whole request parses, and then only
// its consumed bytes are taken, leaving a pipelined request for the next Read.
void WebServer::Read(Connection& c) {
  // A connection awaiting a module reads nothing more, so pipelined requests are answered in
  // order.
  if (c.closed || c.waiting || !c.socket) return;
  const QByteArray bytes = c.socket->peek(c.socket->bytesAvailable());
  if (bytes.isEmpty()) return;
  // The request bound runs from the first byte of each request, not from the latest read.
  if (!c.started) {
    c.started = true;
    c.deadline.start(kRequestMs);
  }
  const Parsed parsed = ParseRequest(bytes);
  if (parsed.state == Parsed::Incomplete) {
    // Incomplete with the read buffer full means the request is larger than the buffer Accept set
    // and can never complete.
    if (bytes.size() >= c.socket->readBufferSize())
      Answer(c, {413, Json(Problem("The request is too large.")), "application/json", {}}, false);
    return;
  }
  if (parsed.state == Parsed::Bad) {
    Answer(c,
           {parsed.status,
            Json(Problem("The request is not one this server reads.")),
            "application/json",
            {}},
           false);
    return;
  }
  const HttpRequest& request = parsed.request;
  // A WebSocket's handshake stays in the socket for the WebSocket server.
  const bool upgrade = request.Header("upgrade").toLower() == "websocket";
  if (!upgrade) c.socket->read(parsed.consumed);
  // Cleared before Handle so the next request on this connection restarts the request bound at its
  // own first byte.
  c.started = false;
  Handle(c, request);
}

// Without keep-alive the connection is torn down like Close, but the socket is left to send the
// answer and is deleted on disconnect or aborted after a second.
void WebServer::Answer(Connection& c, const Reply& reply, bool keepAlive) {
  if (c.closed || !c.socket) return;
  QList<QByteArray> headers = SecurityHeaders();
  if (settings_.Tls() || settings_.behindProxy)
    headers.append("Strict-Transport-Security: max-age=31536000");
  // A 200 always states its type, even with an empty body; an error without a body states none.
  if (!reply.body.isEmpty() || reply.status == 200) headers.append("Content-Type: " + reply.type);
  headers += reply.headers;
  c.socket->write(FormatResponse(reply.status, headers, reply.body, keepAlive));
  if (!keepAlive) {
    QTcpSocket* socket = c.socket;
    c.socket = nullptr;
    c.closed = true;
    c.deadline.stop();
    // open_ falls once here, as closed is set; a later Close on this Connection returns at once.
    --open_;
    socket->disconnect();
    // The answer goes out, then the connection closes; one that does not
    // take it within a second is cut.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
    const uint64_t id = c.id;
    std::weak_ptr<bool> alive = alive_;
    // Erased a loop turn later because Read, Handle and the timer lambda may still hold a
    // reference to c.
    QTimer::singleShot(0, [this, alive, id] {
      if (auto a = alive.lock(); a && *a) connections_.erase(id);
    });
    return;
  }
  // Back to the idle bound between requests.
  c.deadline.start(kIdleMs);
  // Requests sent behind this one.
  if (c.socket->bytesAvailable() > 0) {
    const uint64_t id = c.id;
    std::weak_ptr<bool> alive = alive_;
    // Read is deferred rather than called here, so Read, Handle and Answer do not recurse once per
    // pipelined request.
    QTimer::singleShot(0, [this, alive, id] {
      if (auto a = alive.lock(); !a || !*a) return;
      auto it = connections_.find(id);
      if (it != connections_.end()) Read(*it->second);
    });
  }
}

bool WebServer::HostAllowed(const QByteArray& hostHeader) const {
  const QString host = QString::fromLatin1(hostHeader).toLower();
  // A request without a Host header gets the 421 answer.
  if (host.isEmpty()) return false;
  for (const QString& name : settings_.hosts)
    if (host == name || host == name + u':' + QString::number(Port())) return true;
  const QString port = QString::number(Port());
  QStringList own;
  const QString address = settings_.address.toString();
  // An IPv6 literal appears in brackets in a Host header, as "[::1]:8427".
  own << (settings_.address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address + u']'
                                                                        : address);
  if (settings_.address.isLoopback()) own << QStringLiteral("localhost");
  // Every address: the PC's own addresses and name.
  if (settings_.address == QHostAddress::AnyIPv4 || settings_.address == QHostAddress::AnyIPv6 ||
      settings_.address == QHostAddress::Any) {
    own << QStringLiteral("localhost") << QSysInfo::machineHostName().toLower();
    // On a wildcard address the page can be reached through any interface, so each interface's
    // address is listed.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
      own << (a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']'
                                                            : a.toString());
  }
  for (const QString& name : own)
    if (host == name + u':' + port) return true;
  return false;
}

bool WebServer::OriginAllowed(const QByteArray& origin) const {
  for (const char* scheme : {"http://", "https://"})
    if (origin.startsWith(scheme) && HostAllowed(origin.mid(qstrlen(scheme)))) return true;
  return false;
}

QString WebServer::ClientAddress(const Connection& c, const HttpRequest& request) const {
  // Behind a proxy every client comes from the proxy: its header names
  // the client (only the proxy's own, the last one).
  if (settings_.behindProxy) {
    const QByteArray forwarded = request.Header("x-forwarded-for");
    // Example: "X-Forwarded-For: A, B" gives B; without the header the socket's peer is used.
    if (!forwarded.isEmpty()) return QString::fromLatin1(forwarded.split(',').last().trimmed());
  }
  return c.socket ? c.socket->peerAddress().toString() : QString();
}

// A bearer token is tried first and decides alone: a wrong token is not followed by a cookie
// check. A grant that came by token leaves *session null, which Route uses to skip the Origin and
// CSRF checks on changes.
std::optional<Grant> WebServer::Authorized(const HttpRequest& request, const Session** session) {
  ReloadAccounts();
  *session = nullptr;
  const QByteArray authorization = request.Header("authorization");
  if (authorization.startsWith("Bearer "))
    return accounts_.TokenGrant(authorization.mid(7).trimmed());
  const QByteArray cookie = request.Cookie(kCookie);
  if (cookie.isEmpty()) return std::nullopt;
  *session = sessions_.Find(cookie, now_());
  if (!*session) return std::nullopt;
  return (*session)->grant;
}

// The Host check comes before routing, so every path, static files and login included, is refused
// for an unknown host. A 4xx or 5xx reply closes the connection even on keep-alive; a route that
// set later answers by itself.
void WebServer::Handle(Connection& c, const HttpRequest& request) {
  bool later = false;
  if (!HostAllowed(request.Header("host"))) {
    Answer(
        c,
        {421, Json(Problem("This server does not answer for that host.")), "application/json", {}},
        false);
    return;
  }
  const Reply reply = Route(c, request, &later);
  if (!later) Answer(c, reply, request.keepAlive && reply.status < 400);
}

// Checks run in order: static files (GET only), login with no account needed, authorization, then
// logout, me, the module list and finally /api/modules/NAME/ACTION. A route that sets *later
// returns an empty Reply that Handle does not send.
WebServer::Reply WebServer::Route(Connection& c, const HttpRequest& request, bool* later) {
  const QByteArray& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  const auto json = [](int status, const QJsonObject& object) {
    return Reply{status, Json(object), "application/json", {}};
  };
  if (!path.startsWith("/api/")) {
    if (!get) return json(405, Problem("Only GET here."));
    return StaticFile(path);
  }
  if (path == "/api/login") {
    if (!post) return json(405, Problem("POST a name and password."));
    const QByteArray origin = request.Header("origin");
    if (!origin.isEmpty() && !OriginAllowed(origin))
      return json(403, Problem("Another site's page may not log in here."));
    // The login limits key on this address, which behind a proxy comes from the forwarded header.
    return Login(request, ClientAddress(c, request));
  }
  const Session* session = nullptr;
  const std::optional<Grant> grant = Authorized(request, &session);
  if (!grant) return json(401, Problem("Log in first."));
  if (path == "/api/logout") {
    if (!post) return json(405, Problem("POST to log out."));
    // A token client has no session to remove; the cookie-clearing header is sent either way.
    if (session) sessions_.Remove(session->id);
    Reply reply = json(200, QJsonObject{});
    reply.headers.append(QByteArray("Set-Cookie: ") + kCookie +
                         "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    return reply;
  }
  if (path == "/api/me" && get) {
    QJsonObject me{{"user", grant->name},
                   {"role", RoleWord(grant->role)},
                   {"modules", QJsonArray::fromStringList(grant->modules)}};
    // Token clients get no csrf field and need none, since their changes skip the CSRF check.
    if (session) me.insert("csrf", QString::fromLatin1(session->csrf));
    return json(200, me);
  }
  if (path == "/api/modules" && get) {
    QJsonArray list;
    for (const Modules::View& view : modules_.List()) {
      QJsonObject entry = Modules::ToJson(view);
      // Lets the page show controls per module without a further request.
      entry.insert("may_operate", grant->MayOperate(view.name));
      list.append(entry);
    }
    return json(200, QJsonObject{{"modules", list}});
  }
  // /api/modules/NAME/ACTION
  const QList<QByteArray> parts = path.split('/');
  // "/api/modules/pump/set" splits into "", "api", "modules", "pump" and "set", five parts; a
  // trailing slash or a deeper path gives another count and a 404.
  if (parts.size() != 5 || parts[2] != "modules") return json(404, Problem("No such API."));
  const QString module = QString::fromUtf8(parts[3]);
  const QString action = QString::fromUtf8(parts[4]);
  // Checked before the action, so an unknown module is a 404 whatever the action.
  if (!modules_.Find(module))
    return json(404, Problem(QStringLiteral("No module %1 runs on this PC.").arg(module)));
  if (action == u"watch") {
    if (!get || request.Header("upgrade").toLower() != "websocket")
      return json(400, Problem("A WebSocket's handshake is needed here."));
    const QByteArray origin = request.Header("origin");
    // A browser's watch must carry an allowed Origin, since a WebSocket handshake is not held to
    // the same-origin policy; a token client may omit it.
    if (session && (origin.isEmpty() || !OriginAllowed(origin)))
      return json(403, Problem("Another site's page may not watch here."));
    *later = true;
    Upgrade(c, module);
    return {};
  }
  if (action == u"rows" && get) {
    QJsonObject ask{{"version", 1}, {"request", "rows"}};
    bool ok = false;
    // since_ms is optional; a value that is not a whole number is dropped, not refused.
    const qint64 since = request.QueryValue("since_ms").toLongLong(&ok);
    if (ok) ask.insert("since_ms", since);
    *later = true;
    AskModule(c, module, action, ask, *grant);
    return {};
  }
  if (!IsAction(action)) return json(404, Problem("No such API."));
  if (!post) return json(405, Problem("POST a change."));
  if (session) {
    // A browser's change: its page's token and its own site.
    const QByteArray origin = request.Header("origin");
    // Unlike watch, a missing Origin is let through here; the CSRF token below is still required.
    if (!origin.isEmpty() && !OriginAllowed(origin))
      return json(403, Problem("Another site's page may not change anything here."));
    if (!SameSecret(request.Header("x-csrf-token"), session->csrf))
      return json(403, Problem("The page's token is missing or old: load the page again."));
  }
  if (!grant->MayOperate(module))
    return json(
        403,
        Problem(QStringLiteral("%1 may look at %2 but not change it.").arg(grant->name, module)));
  // fromJson of an empty body is not an object, hence the extra test: an empty body is accepted
  // only for ack and dismiss, which then send an empty object.
  const QJsonDocument body = QJsonDocument::fromJson(request.body);
  if (!body.isObject() &&
      !(request.body.trimmed().isEmpty() && (action == u"ack" || action == u"dismiss")))
    return json(400, Problem("The body is one JSON object."));
  *later = true;
  AskModule(c, module, action, body.object(), *grant);
  return {};
}

// Sends the module a request built only from the allowed fields. The connection stops reading and
// its timer stops until the answer, which always goes back as a 200 with the module's JSON on a
// kept-alive connection.
void WebServer::AskModule(Connection& c, const QString& module, const QString& action,
                          const QJsonObject& body, const Grant& grant) {
  // Only the fields of the protocol's request, whatever else was posted:
  // the asker is the account, never what the body says.
  QJsonObject request{{"version", 1}, {"request", action}};
  for (const char* field : {"value", "kind", "text", "action", "name", "since_ms", "limit"})
    if (body.contains(QLatin1String(field)))
      request.insert(QLatin1String(field), body.value(QLatin1String(field)));
  // rows only reads, so it carries no asker; every change is signed "web:NAME" from the grant.
  if (action != u"rows") request.insert("as", QStringLiteral("web:") + grant.name);
  c.waiting = true;
  c.deadline.stop();
  const uint64_t id = c.id;
  std::weak_ptr<bool> alive = alive_;
  // The callback finds the connection by id; if the client left meanwhile, the answer is dropped.
  modules_.Ask(module, request, [this, alive, id](const QJsonObject& answer) {
    if (auto a = alive.lock(); !a || !*a) return;
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->closed) return;
    // Cleared before Answer so the idle timer and a pipelined Read work again.
    it->second->waiting = false;
    Answer(*it->second, {200, Json(answer), "application/json", {}}, true);
  });
}

void WebServer::Upgrade(Connection& c, const QString& module) {
  (void)module;
  // The connection is the WebSocket server's now: it counts again once its
  // handshake is done (one that fails is closed by that server).
  QTcpSocket* socket = c.socket;
  c.socket = nullptr;
  c.closed = true;
  c.deadline.stop();
  --open_;
  socket->disconnect();
  // A size of 0 lifts the cap Accept set, leaving the WebSocket server to read frames of any size.
  socket->setReadBufferSize(0);
  // The unread handshake that Read left in the socket is what the WebSocket server parses.
  sockets_->handleConnection(socket);
  const uint64_t id = c.id;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, [this, alive, id] {
    if (auto a = alive.lock(); a && *a) connections_.erase(id);
  });
}

// The guard is asked before any password is checked, so a locked name or limited address gets a
// 429 at once. Try takes name and address, but Failed takes only the name, and a malformed name
// counts as a wrong password.
WebServer::Reply WebServer::Login(const HttpRequest& request, const QString& address) {
  const QJsonDocument body = QJsonDocument::fromJson(request.body);
  const QString name = body.object().value("user").toString();
  const QByteArray password = body.object().value("password").toString().toUtf8();
  const auto json = [](int status, const QJsonObject& object) {
    return Reply{status, Json(object), "application/json", {}};
  };
  // The body must be an object with a non-empty user; a missing password reads as empty.
  if (!body.isObject() || name.isEmpty())
    return json(400, Problem("Send {\"user\": ..., \"password\": ...}."));
  const int64_t now = now_();
  switch (guard_.Try(name, address, now)) {
    case LoginGuard::Verdict::NameLocked:
      return json(429, Problem("Too many wrong passwords for this name: try again in 5 minutes."));
    case LoginGuard::Verdict::AddressLimited:
      if (log_)
        log_(QStringLiteral("login: too many tries from %1; refused for a while").arg(address));
      return json(429, Problem("Too many tries from this address: wait a minute."));
    case LoginGuard::Verdict::Go:
      break;
  }
  ReloadAccounts();
  const std::optional<Grant> grant =
      Accounts::IsName(name) ? accounts_.LogIn(name, password) : std::nullopt;
  if (!grant) {
    // Failed returns true on the failure that locks the name, so a lock is logged once.
    if (guard_.Failed(name, now) && log_)
      log_(QStringLiteral("login: %1 locked for 5 minutes after %2 wrong passwords (last from %3)")
               .arg(name)
               .arg(LoginGuard::kFailuresToLock)
               .arg(address));
    return json(401, Problem("Wrong name or password."));
  }
  guard_.Succeeded(name);
  const Session& session = sessions_.Create(*grant, now);
  Reply reply = json(200, QJsonObject{{"csrf", QString::fromLatin1(session.csrf)},
                                      {"user", grant->name},
                                      {"role", RoleWord(grant->role)}});
  // Max-Age is the session lifetime in seconds; Secure is added only when the browser reaches the
  // page over TLS, directly or through the proxy.
  QByteArray cookie = QByteArray("Set-Cookie: ") + kCookie + '=' + session.id +
                      "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                      QByteArray::number(Sessions::kLifetimeMs / 1000);
  if (settings_.Tls() || settings_.behindProxy) cookie += "; Secure";
  reply.headers.append(cookie);
  return reply;
}

WebServer::Reply WebServer::StaticFile(const QByteArray& path) const {
  // The page's files are built in: nothing on disk is ever served.
  struct File {
    const char* path;
    const char* resource;
    const char* type;
  };
  static constexpr File kFiles[] = {
      {"/", ":/page/index.html", "text/html; charset=utf-8"},
      {"/app.js", ":/page/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", ":/page/style.css", "text/css; charset=utf-8"},
  };
  // Paths match exactly; anything else, /index.html included, is a 404.
  for (const File& f : kFiles)
    if (path == f.path) {
      QFile file(QString::fromLatin1(f.resource));
      // A resource that fails to open falls through to the same 404 as an unknown path.
      if (!file.open(QIODevice::ReadOnly)) break;
      return {200, file.readAll(), f.type, {}};
    }
  return {404, QByteArrayLiteral("Not found.\n"), "text/plain; charset=utf-8", {}};
}

}  // namespace web
