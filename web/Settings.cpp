/*
 * Builds the web program's settings from defaults, then a key=value file, then command-line
 * options, each later source overriding the earlier. SetKey is the one place where a key's value
 * is checked and stored, for both the file and the options. ReadSettings stops at the first bad
 * line or option and leaves a message in why. CheckSettings then refuses combinations that would
 * leave TLS unpaired, or serve off loopback without either TLS or behind_proxy.
 */
#include "web/Settings.h"

#include <QFile>

namespace web {

namespace {

bool SetKey(Settings& s, const QString& key, const QString& value, QString* why) {
  // Stores the reason when a slot is given and returns false, so each branch can end in one
  // statement.
  const auto fail = [&](const QString& what) {
    if (why) *why = what;
    return false;
  };
  if (key == u"listen") {
    // The last colon splits off the port, so a bracketed IPv6 host works: "[::1]:8080" gives host
    // "::1" and port 8080.
    const qsizetype colon = value.lastIndexOf(u':');
    QString host = colon < 0 ? value : value.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ok = colon >= 0;
    // Without a colon, ok stays false and the value is refused; a port of 0 or above 65535 is
    // refused too.
    const uint port = colon < 0 ? 0 : value.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    if (!ok || port == 0 || port > 65535 || !address.setAddress(host))
      return fail(QStringLiteral("listen: \"%1\" is no ADDRESS:PORT (127.0.0.1:%2, [::1]:%2)")
                      .arg(value)
                      .arg(kDefaultPort));
    s.address = address;
    s.port = static_cast<quint16>(port);
  } else if (key == u"users") {
    s.users = value;
  } else if (key == u"tls_cert") {
    s.tlsCert = value;
  } else if (key == u"tls_key") {
    s.tlsKey = value;
  } else if (key == u"behind_proxy") {
    if (value != u"true" && value != u"false")
      return fail(QStringLiteral("behind_proxy: \"%1\" is neither true nor false").arg(value));
    s.behindProxy = value == u"true";
  } else if (key == u"hosts") {
    // The list is comma-separated, with empty items dropped; each item is trimmed and lower-cased.
    s.hosts = value.split(u',', Qt::SkipEmptyParts);
    for (QString& h : s.hosts) h = h.trimmed().toLower();
  } else if (key == u"max_connections") {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 8 || n > 10000)
      return fail(
          QStringLiteral("max_connections: \"%1\" is no number from 8 to 10000").arg(value));
    s.maxConnections = n;
  } else if (key == u"socket_folders") {
    // Folders are separated by colons, with empty parts dropped.
    s.socketFolders = value.split(u':', Qt::SkipEmptyParts);
  } else {
    return fail(QStringLiteral("unknown setting \"%1\"").arg(key));
  }
  return true;
}

}  // namespace

std::optional<Settings> ReadSettings(const QStringList& arguments, QString* why) {
  Settings s;
  QString config = QString::fromLatin1(kDefaultConfigFile);
  // --config is looked for first, anywhere on the line, so the file is read before the other
  // options override it; the last one given wins.
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == u"--config") config = arguments[i + 1];
  QFile file(config);
  // A missing file is no error: the defaults and options stand.
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) {
      if (why) *why = QStringLiteral("cannot read %1: %2").arg(config, file.errorString());
      return std::nullopt;
    }
    int number = 0;
    // Reads at most 1 MiB. Every line counts toward the number, blank and comment lines too, so
    // messages match the file's own line numbers.
    for (const QByteArray& raw : file.read(1 << 20).split('\n')) {
      ++number;
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.isEmpty() || line.startsWith(u'#')) continue;
      const qsizetype eq = line.indexOf(u'=');
      QString what;
      // The text before the first '=' is the key; the rest, any later '=' included, is the value.
      if (eq < 0 || !SetKey(s, line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), &what)) {
        if (why)
          *why = QStringLiteral("%1, line %2: %3")
                     .arg(config)
                     .arg(number)
                     .arg(eq < 0 ? QStringLiteral("no key=value") : what);
        return std::nullopt;
      }
    }
  }
  // Options use dashes where the file uses underscores. --behind-proxy takes no value, and config
  // is listed only so that its value gets skipped.
  const QStringList keys{"listen", "users",           "tls-cert",       "tls-key",
                         "hosts",  "max-connections", "socket-folders", "config"};
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == u"--behind-proxy") {
      s.behindProxy = true;
      continue;
    }
    const QString key = a.startsWith(u"--") ? a.mid(2) : QString();
    // A word that is no known option, or an option at the end with no value, stops the reading.
    if (!keys.contains(key) || i + 1 >= arguments.size()) {
      if (why) *why = QStringLiteral("unknown option or missing value: %1").arg(a);
      return std::nullopt;
    }
    const QString value = arguments[++i];
    // --config was handled above; here its value is only consumed.
    if (key == u"config") continue;
    QString what;
    if (!SetKey(s, QString(key).replace(u'-', u'_'), value, &what)) {
      if (why) *why = what;
      return std::nullopt;
    }
  }
  return s;
}

QString CheckSettings(const Settings& s) {
  // A certificate without its key, or a key without its certificate, is refused.
  if (s.tlsCert.isEmpty() != s.tlsKey.isEmpty())
    return QStringLiteral("TLS needs both a certificate (tls_cert) and its key (tls_key).");
  // Off loopback, either Tls() must hold or behindProxy must be set.
  if (!s.address.isLoopback() && !s.Tls() && !s.behindProxy)
    return QStringLiteral(
               "%1 is not a loopback address: the page and its passwords would cross the network "
               "in clear. Give a certificate and key (--tls-cert, --tls-key) or, behind a proxy "
               "that does TLS, --behind-proxy (docs/web.md).")
        .arg(s.address.toString());
  // An empty string means the settings may be used.
  return QString();
}

}  // namespace web
