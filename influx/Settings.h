// The [influxdb] group of the settings file: whether and where Quorvin
// writes its record's rows into InfluxDB (docs/influxdb.md). Off unless
// `enabled=true`.
//
// The 1.x write API takes `database` (and, when the server asks for them,
// `username` and `password_file`); the 2.x API takes `org`, `bucket` and
// `token_file`. A secret never stands in the settings file: only the path
// of a file whose first line it is, and a file that other users may read or
// change is refused.
//
// A named module's group [module.NAME] overrides any key for that module
// as `influxdb_KEY`, as MQTT's keys are. A value out of its range or
// unreadable gives that key's default and one message naming the key
// ("influxdb/timeout_s", "module.oven/influxdb_url"); so does a key that is
// none of these. Qt Core only.
#ifndef QUORVIN_INFLUX_SETTINGS_H
#define QUORVIN_INFLUX_SETTINGS_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <utility>

class QSettings;

namespace influx {

inline constexpr char kSettingsGroup[] = "influxdb";
inline constexpr char kModuleKeyPrefix[] = "influxdb_";
// A lab's own tag is a key `tag_NAME`.
inline constexpr char kTagKeyPrefix[] = "tag_";

enum class Api { V1, V2 };

struct Settings {
  bool enabled = false;
  QUrl url = QUrl(QStringLiteral("http://localhost:8086"));
  Api api = Api::V1;
  QString database = QStringLiteral("quorvin");  // 1.x
  QString org, bucket;                           // 2.x
  QString username;
  QString passwordFile;  // 1.x: the password is the file's first line
  QString tokenFile;     // 2.x: the token is the file's first line
  QString caFile;        // for an https url: the server's certificate must chain to it
  QString measurement = QStringLiteral("quorvin");
  // host, module, simulated (for the simulated module) and the lab's own,
  // in that order.
  QList<std::pair<QString, QString>> tags;
  int timeoutS = 10;  // a request that has not ended by then is cut
  int spoolMb = 100;  // the spool's cap
  bool gzip = true;   // compress the body while the server takes it
};

struct ParsedSettings {
  Settings settings;
  QStringList messages;  // one line per key that was not usable
};

// Reads [influxdb] of `file` with the `moduleGroup` ("module.NAME"; empty
// for the default module) overrides. `hostName` and `moduleName` (the
// module's label; "sim" or "sim-NAME" for the simulated module) are the
// default host and module tags; `simulated` adds simulated=true. Leaves
// `file`'s current group as it was.
ParsedSettings ReadSettings(QSettings& file, const QString& moduleGroup, const QString& hostName,
                            const QString& moduleName, bool simulated);

// A secret: the first line of `path` without its line end. Refused, with
// `why` (a sentence naming the file), when it cannot be read, is empty, is
// not a plain file, or other users may read it or anyone but its owner may
// change it.
bool ReadSecret(const QString& path, QByteArray* secret, QString* why);

}  // namespace influx

#endif
