/*
 * Reads the MQTT settings from a QSettings file into a Settings value, plus one message for each
 * key that cannot be used as given. ReadSettings leaves the caller's group and walks the keys in a
 * fixed order through Reader, which prefers a module group's prefixed key over the plain
 * settings-group key. Then it enforces combinations: certificate with key, a CA file before a
 * client certificate, a username before a password file, and TLS with credentials before
 * allow_set. Finally it restores the caller's group. A bad value never fails the read: it keeps
 * the default and a message says which one.
 */
#include "mqtt/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <optional>

#include "platform/SecretFile.h"

namespace mqtt {
namespace {

// Every key that ReadSettings reads must be listed here, or Unknown reports it as not a setting.
const char* const kKeys[] = {"enabled",          "host",     "port",     "ca_file",
                             "cert_file",        "key_file", "username", "password_file",
                             "client_id",        "prefix",   "qos",      "discovery",
                             "discovery_prefix", "allow_set"};

// Reads each key from the module's group when it names it (as mqtt_KEY),
// else from [mqtt], and collects one message a key that is not usable.
class Reader {
 public:
  Reader(QSettings& file, const QString& moduleGroup) : file_(file), moduleGroup_(moduleGroup) {}

  // An absent key gives nullopt. QSettings returns a value with unquoted commas as a list, so it
  // is joined back with commas; other values are trimmed.
  std::optional<QString> Text(const char* key) const {
    const QVariant value = file_.value(PathOf(key));
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString().trimmed();
  }

  // Case-insensitive. An unrecognised word keeps `out`, and the message names its current value.
  void Switch(const char* key, bool& out) {
    const auto text = Text(key);
    if (!text) return;
    const QString word = text->toLower();
    if (word == u"true" || word == u"on" || word == u"yes" || word == u"1")
      out = true;
    else if (word == u"false" || word == u"off" || word == u"no" || word == u"0")
      out = false;
    else
      Bad(key, *text, QStringLiteral("true or false"), out ? "true" : "false");
  }

  // Text outside the range or not a number keeps `out`: qos "3" with range 0..2 gives "is not a
  // whole number from 0 to 2; using 1".
  void Integer(const char* key, int& out, int low, int high, const QString& used) {
    const auto text = Text(key);
    if (!text) return;
    bool ok = false;
    const int value = text->toInt(&ok);
    if (ok && value >= low && value <= high) {
      out = value;
      return;
    }
    Bad(key, *text, QStringLiteral("a whole number from %1 to %2").arg(low).arg(high), used);
  }

  void String(const char* key, QString& out) {
    if (const auto text = Text(key)) out = *text;
  }

  void Bad(const char* key, const QString& text, const QString& wanted, const QString& used) {
    messages_
        << QStringLiteral("%1: \"%2\" is not %3; using %4").arg(NameOf(key), text, wanted, used);
  }
  void Fault(const char* key, const QString& why) {
    messages_ << QStringLiteral("%1: %2").arg(NameOf(key), why);
  }

  // Keys of [mqtt] that no setting reads: a misspelt key would otherwise
  // be dropped without a word.
  void Unknown() {
    Unknown(QLatin1String(kSettingsGroup), QString());
    if (!moduleGroup_.isEmpty()) Unknown(moduleGroup_, QLatin1String(kModuleKeyPrefix));
  }

  QStringList Messages() const { return messages_; }

 private:
  // In `group`, the keys that start with `prefix` and name no setting.
  void Unknown(const QString& group, const QString& prefix) {
    file_.beginGroup(group);
    const QStringList keys = file_.childKeys();
    file_.endGroup();
    for (const QString& key : keys) {
      if (!key.startsWith(prefix)) continue;
      bool known = false;
      for (const char* k : kKeys) known = known || key == prefix + QLatin1String(k);
      if (!known)
        messages_ << QStringLiteral("%1/%2: not a setting of MQTT; ignored").arg(group, key);
    }
  }

  QString ModulePath(const char* key) const {
    return moduleGroup_ + u'/' + QLatin1String(kModuleKeyPrefix) + QLatin1String(key);
  }
  QString PathOf(const char* key) const {
    // The module's key wins only when the file holds it; otherwise the plain key in the settings
    // group is used.
    if (!moduleGroup_.isEmpty() && file_.contains(ModulePath(key))) return ModulePath(key);
    return QLatin1String(kSettingsGroup) + u'/' + QLatin1String(key);
  }
  // The key as the file names it, for a message.
  QString NameOf(const char* key) const { return PathOf(key); }

  QSettings& file_;
  QString moduleGroup_;
  QStringList messages_;
};

// Host names may hold characters a topic level or a client id should not.
QString Tidy(const QString& text) {
  // Each character outside letters, digits, dot, underscore and hyphen becomes "_" ("lab pc" →
  // "lab_pc"); an empty result becomes "host".
  QString out = text;
  out.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  return out.isEmpty() ? QStringLiteral("host") : out;
}

// A file named under the home folder ("~/..."), as the record's folder may
// be: the home folder's path in its place.
void ExpandHome(QString& path) {
  // Only "~" or "~/…" is expanded; "~name/…" is left as written.
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
    path = QDir::homePath() + path.mid(1);
}

}  // namespace

bool ValidPrefix(const QString& text) {
  // Limited to 200 UTF-8 bytes, with no wildcard or NUL. A split on "/" finds empty levels, so
  // "a//b", "/a" and "a/" all fail.
  if (text.isEmpty() || text.toUtf8().size() > 200) return false;
  if (text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0))) return false;
  for (const QString& level : text.split(u'/'))
    if (level.isEmpty()) return false;
  return true;
}

ParsedSettings ReadSettings(QSettings& file, const QString& moduleGroup, const QString& hostName,
                            const QString& moduleName) {
  // Kept and restored later, since Reader builds paths from the root.
  const QString callersGroup = file.group();
  while (!file.group().isEmpty()) file.endGroup();
  Reader r(file, moduleGroup);
  Settings s;
  const QString host = Tidy(hostName);
  r.Switch("enabled", s.enabled);
  r.String("host", s.host);
  if (s.host.isEmpty()) {
    r.Fault("host", QStringLiteral("is empty; using localhost"));
    s.host = QStringLiteral("localhost");
  }
  r.String("ca_file", s.caFile);
  r.String("cert_file", s.certFile);
  r.String("key_file", s.keyFile);
  // Expanded after reading, so the checks below see real paths.
  for (QString* path : {&s.caFile, &s.certFile, &s.keyFile}) ExpandHome(*path);
  // Only one of the pair given clears both, and the message names the one that was set.
  if (s.certFile.isEmpty() != s.keyFile.isEmpty()) {
    r.Fault(s.certFile.isEmpty() ? "key_file" : "cert_file",
            QStringLiteral("needs both cert_file and key_file; using neither"));
    s.certFile.clear();
    s.keyFile.clear();
  }
  if (!s.certFile.isEmpty() && !s.Tls()) {
    r.Fault("cert_file", QStringLiteral("needs ca_file (TLS); using no client certificate"));
    s.certFile.clear();
    s.keyFile.clear();
  }
  // The default port depends on TLS, which is why ca_file is read before port.
  const int defaultPort = s.Tls() ? 8883 : 1883;
  s.port = defaultPort;
  r.Integer("port", s.port, 1, 65535, QString::number(defaultPort));
  r.String("username", s.username);
  r.String("password_file", s.passwordFile);
  ExpandHome(s.passwordFile);
  if (!s.passwordFile.isEmpty() && s.username.isEmpty()) {
    r.Fault("password_file", QStringLiteral("needs a username; using no password"));
    s.passwordFile.clear();
  }
  const QString defaultId = QStringLiteral("quorvin-%1-%2").arg(host, moduleName);
  s.clientId = defaultId;
  r.String("client_id", s.clientId);
  if (s.clientId.isEmpty() || s.clientId.toUtf8().size() > 128) {
    r.Fault("client_id",
            QStringLiteral("is empty or longer than 128 bytes; using %1").arg(defaultId));
    s.clientId = defaultId;
  }
  const QString defaultPrefix = QStringLiteral("quorvin/%1/%2").arg(host, moduleName);
  s.prefix = defaultPrefix;
  if (const auto prefix = r.Text("prefix")) {
    QString p = *prefix;
    while (p.endsWith(u'/')) p.chop(1);
    if (ValidPrefix(p))
      s.prefix = p;
    else
      r.Bad("prefix", *prefix, QStringLiteral("a topic without wildcards or empty levels"),
            defaultPrefix);
  }
  r.Integer("qos", s.qos, 0, 2, QStringLiteral("1"));
  r.Switch("discovery", s.discovery);
  // Unlike prefix, this is checked as written, so a trailing slash fails it.
  if (const auto prefix = r.Text("discovery_prefix")) {
    if (ValidPrefix(*prefix))
      s.discoveryPrefix = *prefix;
    else
      r.Bad("discovery_prefix", *prefix,
            QStringLiteral("a topic without wildcards or empty levels"), s.discoveryPrefix);
  }
  r.Switch("allow_set", s.allowSet);
  // Checked last, after TLS, the username and the password file are all settled.
  if (s.allowSet && (!s.Tls() || s.username.isEmpty() || s.passwordFile.isEmpty())) {
    r.Fault("allow_set",
            QStringLiteral("remote set points need TLS (ca_file) and credentials (username and "
                           "password_file); set points from MQTT are refused"));
    s.allowSet = false;
  }
  r.Unknown();
  // Re-enters the caller's group, which was left on entry.
  if (!callersGroup.isEmpty()) file.beginGroup(callersGroup);
  return {s, r.Messages()};
}

bool ReadPassword(const QString& path, QByteArray* password, QString* why) {
  // Delegates the reading of the first line and the failure reason to platform::ReadSecretLine.
  return platform::ReadSecretLine(path, QStringLiteral("the password file"), password, why);
}

}  // namespace mqtt
