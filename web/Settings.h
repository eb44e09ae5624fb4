// The web program's settings: its command line and /etc/quorvin/web.conf
// (docs/web.md). Qt Core only; touches no socket.
#ifndef QUORVIN_WEB_SETTINGS_H
#define QUORVIN_WEB_SETTINGS_H

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

namespace web {

// The port the web program listens on unless told otherwise: none of the
// common services' (IANA lists it unassigned; /etc/services names nothing).
inline constexpr quint16 kDefaultPort = 8427;
inline constexpr char kDefaultUsersFile[] = "/etc/quorvin/web-users";
inline constexpr char kDefaultConfigFile[] = "/etc/quorvin/web.conf";
// The group that may read the users file: the web program's own.
inline constexpr char kUsersGroup[] = "quorvin-web";

struct Settings {
  QHostAddress address = QHostAddress(QHostAddress::LocalHost);
  quint16 port = kDefaultPort;
  QString users = QString::fromLatin1(kDefaultUsersFile);
  QString tlsCert;
  QString tlsKey;
  bool behindProxy = false;
  // The names the page is reached by besides the listening address
  // ("lab.example.org", "lab.example.org:8443"): the Host and Origin
  // headers are checked against them.
  QStringList hosts;
  int maxConnections = 256;
  // Where module sockets are looked for; empty: SocketFolders().
  QStringList socketFolders;

  bool Tls() const { return !tlsCert.isEmpty(); }
};

// Reads `config` (key=value lines; "#" comments; a missing file is no
// settings) into `settings`, then `arguments` (without the program's name)
// over it. Nothing, with why, for an unknown key or option, or a value that
// is not one.
std::optional<Settings> ReadSettings(const QStringList& arguments, QString* why);

// "" when the program may listen as set, else why not: another address than
// a loopback one needs TLS or behind_proxy; TLS needs both files.
QString CheckSettings(const Settings& settings);

}  // namespace web

#endif
