// The web program's server: HTTP/1.1 (and HTTPS with a certificate) on one
// address, the page's own files, the API (docs/web.md, the contract) and a
// WebSocket a module for its live status. Every change goes to the module's
// control socket with the account's name as the asker ("web:NAME").
//
// Bounds: a request's head and body (web/Http.h), at most
// Settings::maxConnections open at once, a request that takes longer than
// kRequestMs from its first byte (a slow client) or a connection idle for
// kIdleMs is closed. On the caller's Qt message loop; no threads.
#ifndef QUORVIN_WEB_WEBSERVER_H
#define QUORVIN_WEB_WEBSERVER_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "web/Accounts.h"
#include "web/Guard.h"
#include "web/Http.h"
#include "web/Modules.h"
#include "web/Settings.h"

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;
class QWebSocket;

namespace web {

class WebServer {
 public:
  static constexpr int kRequestMs = 10000;
  static constexpr int kIdleMs = 30000;
  // The session cookie's name.
  static constexpr char kCookie[] = "quorvin_session";

  // `modules` must outlive the server; `log` hears one line an event worth
  // a line in the journal (a lock, a refused start).
  WebServer(Settings settings, Modules& modules, std::function<void(const QString&)> log);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens as the settings say: "" when listening, else why not.
  QString Listen();
  quint16 Port() const;

  // The clock of sessions and login limits: milliseconds; by default the
  // wall clock. For tests.
  void SetClock(std::function<int64_t()> nowMs) { now_ = std::move(nowMs); }

  // Open connections (HTTP and WebSocket), for tests and measurements.
  int Connections() const { return open_; }

 private:
  struct Connection;
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray type = "application/json";
    QList<QByteArray> headers;
  };

  void Accept(QTcpSocket* socket);
  void Read(Connection& c);
  void Answer(Connection& c, const Reply& reply, bool keepAlive);
  void Close(Connection& c);
  void Upgrade(Connection& c, const QString& module);
  void Handle(Connection& c, const HttpRequest& request);
  Reply Route(Connection& c, const HttpRequest& request, bool* later);
  Reply Login(const HttpRequest& request, const QString& address);
  Reply StaticFile(const QByteArray& path) const;
  void AskModule(Connection& c, const QString& module, const QString& action,
                 const QJsonObject& body, const Grant& grant);

  // The grant of the request's bearer token or session cookie; with the
  // session (for its CSRF token) when it came by cookie.
  std::optional<Grant> Authorized(const HttpRequest& request, const Session** session);
  bool HostAllowed(const QByteArray& host) const;
  bool OriginAllowed(const QByteArray& origin) const;
  void ReloadAccounts();
  QString ClientAddress(const Connection& c, const HttpRequest& request) const;

  Settings settings_;
  Modules& modules_;
  std::function<void(const QString&)> log_;
  std::function<int64_t()> now_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<QWebSocketServer> sockets_;
  Accounts accounts_;
  qint64 accountsStamp_ = -1;
  int64_t accountsCheckedMs_ = -1;
  LoginGuard guard_;
  Sessions sessions_;
  int open_ = 0;
  uint64_t lastId_ = 0;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::multimap<QString, QWebSocket*> watchers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace web

#endif
