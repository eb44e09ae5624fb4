// The [mqtt] group of the settings file: whether and where Quorvin
// publishes its readings over MQTT, and whether it takes set points from
// there (docs/mqtt.md). Off unless `enabled=true`.
//
// A named module's group [module.NAME] overrides any key of [mqtt] for that
// module, key by key, as `mqtt_KEY` (its plain keys are the alarms'). A
// value out of its range or unreadable gives that key's default and one
// message naming the key (as "mqtt/port" or "module.bath/mqtt_port"); so
// does a key of [mqtt] that is none of these. Qt Core only.
#ifndef QUORVIN_MQTT_SETTINGS_H
#define QUORVIN_MQTT_SETTINGS_H

#include <QString>
#include <QStringList>

class QSettings;

namespace mqtt {

inline constexpr char kSettingsGroup[] = "mqtt";
// The prefix of the keys of [mqtt] in a module's group.
inline constexpr char kModuleKeyPrefix[] = "mqtt_";

struct Settings {
  bool enabled = false;
  QString host = QStringLiteral("localhost");
  int port = 0;  // 0 until read: 1883, or 8883 with TLS
  // TLS is on when caFile is set: the broker's certificate must chain to
  // it and name the host. certFile and keyFile, both or neither: this
  // client's own certificate.
  QString caFile;
  QString certFile;
  QString keyFile;
  QString username;
  QString passwordFile;  // the password is the file's first line; never in the settings
  QString clientId;      // unique per host and module unless set
  QString prefix;        // every topic's, without a trailing '/'
  int qos = 1;
  bool discovery = false;
  QString discoveryPrefix = QStringLiteral("homeassistant");
  bool allowSet = false;

  bool Tls() const { return !caFile.isEmpty(); }
};

struct ParsedSettings {
  Settings settings;
  // One line per key that was not usable, naming it; empty when all were.
  QStringList messages;
};

// Reads [mqtt] of `file`, with the keys `moduleGroup` ("module.NAME";
// empty for the default module) overrides. `hostName` and `moduleName`
// (the module's label: its name, or "default"; "sim" or "sim-NAME" for the
// simulated module, so that it never publishes as the real one) make the
// default client id and prefix. allow_set is refused (false, with a
// message) unless TLS and a user name with a password file are set. Leaves
// `file`'s current group as it was.
ParsedSettings ReadSettings(QSettings& file, const QString& moduleGroup, const QString& hostName,
                            const QString& moduleName);

// The password: the first line of `path` without its line end. Returns
// false with `why` (a sentence naming the file) when it cannot be read or
// is empty.
bool ReadPassword(const QString& path, QByteArray* password, QString* why);

// Whether `text` can be a topic's prefix: not empty, no wildcard ('+',
// '#'), no NUL, no empty level, at most 200 bytes.
bool ValidPrefix(const QString& text);

}  // namespace mqtt

#endif
