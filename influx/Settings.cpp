/*
 * Turns the InfluxDB keys of a QSettings file into a Settings value plus one complaint per
 * unusable key, and checks a secret file's type and mode before reading it. Keys resolves each key
 * to the module's override or the shared group, converts and range-checks values, and collects
 * messages. ReadSettings drives Keys key by key, then applies the rules across keys that choose
 * the API and may switch writing off. The work runs from the file's top level, so the caller's
 * group is left and then restored.
 */
#include "influx/Settings.h"

#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <optional>

#include "platform/SecretFile.h"

namespace influx {
namespace {

// Every key name that ReadSettings reads; LabTags reports any other key that is not a tag as not a
// setting, so a key read there must also be listed here.
const QStringList kKeys = {
    QStringLiteral("enabled"),       QStringLiteral("url"),        QStringLiteral("database"),
    QStringLiteral("org"),           QStringLiteral("bucket"),     QStringLiteral("username"),
    QStringLiteral("password_file"), QStringLiteral("token_file"), QStringLiteral("ca_file"),
    QStringLiteral("measurement"),   QStringLiteral("timeout_s"),  QStringLiteral("spool_mb"),
    QStringLiteral("gzip")};

// A tag given again keeps its place and takes the new value.
void SetTag(QList<std::pair<QString, QString>>& tags, const QString& key, const QString& value) {
  // The linear search keeps tags in first-seen order; a lab tag "host", for example, replaces the
  // host tag's value in its place instead of adding a second host.
  for (auto& tag : tags)
    if (tag.first == key) {
      tag.second = value;
      return;
    }
  tags.append({key, value});
}

// The keys of one module: a key of the module's group (influxdb_KEY) wins
// over the same key of [influxdb].
class Keys {
 public:
  Keys(QSettings& file, const QString& moduleGroup) : file_(file), module_(moduleGroup) {}

  QString Where(const QString& key) const {
    // Example: module "module.oven" and key "url" give "module.oven/influxdb_url" when the file
    // has that key, otherwise "influxdb/url".
    const QString own = module_ + u'/' + QLatin1String(kModuleKeyPrefix) + key;
    if (!module_.isEmpty() && file_.contains(own)) return own;
    return QLatin1String(kSettingsGroup) + u'/' + key;
  }

  std::optional<QString> Get(const QString& key) const {
    const QVariant value = file_.value(Where(key));
    // A key that is absent gives nullopt, so callers keep their default and say nothing.
    if (!value.isValid()) return std::nullopt;
    // An unquoted value with commas reads as a list.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString().trimmed();
  }

  void Say(const QString& key, const QString& what) {
    messages_ << QStringLiteral("%1: %2").arg(Where(key), what);
  }

  bool Flag(const QString& key, bool fallback) {
    const auto text = Get(key);
    if (!text) return fallback;
    // Matching is case-insensitive through toLower, so "Yes" and "ON" count; any other text is
    // reported and the fallback kept.
    static const QStringList yes = {"true", "on", "yes", "1"}, no = {"false", "off", "no", "0"};
    if (yes.contains(text->toLower())) return true;
    if (no.contains(text->toLower())) return false;
    Say(key, QStringLiteral("\"%1\" is not true or false; using %2")
                 .arg(*text, fallback ? "true" : "false"));
    return fallback;
  }

  int Number(const QString& key, int fallback, int low, int high) {
    const auto text = Get(key);
    if (!text) return fallback;
    bool ok = false;
    const int value = text->toInt(&ok);
    // A failed parse or a value outside low..high (inclusive) keeps the fallback; e.g. timeout_s=0
    // with the range 1..300 gives the default 10 and one message.
    if (ok && value >= low && value <= high) return value;
    Say(key, QStringLiteral("\"%1\" is not a whole number from %2 to %3; using %4")
                 .arg(*text)
                 .arg(low)
                 .arg(high)
                 .arg(fallback));
    return fallback;
  }

  // The lab's tags (tag_NAME) of [influxdb], then the module's own over
  // them; and a word for each key no setting reads.
  QList<std::pair<QString, QString>> LabTags() {
    QList<std::pair<QString, QString>> tags;
    // Lists a group's child keys from the top level, which ReadSettings ensures. In a module group
    // only keys with the prefix belong to InfluxDB, so the others are passed over silently.
    auto read = [&](const QString& group, const QString& prefix) {
      file_.beginGroup(group);
      const QStringList keys = file_.childKeys();
      file_.endGroup();
      for (const QString& key : keys) {
        if (!key.startsWith(prefix)) continue;
        const QString name = key.mid(prefix.size());
        if (name.startsWith(QLatin1String(kTagKeyPrefix))) {
          // Example: "tag_lab=north" in [influxdb] and "influxdb_tag_lab=north" in the module
          // group both become the tag lab=north.
          const QString tag = name.mid(int(qstrlen(kTagKeyPrefix)));
          const QString value = file_.value(group + u'/' + key).toString().trimmed();
          if (tag.isEmpty() || value.isEmpty()) {
            messages_
                << QStringLiteral("%1/%2: a tag needs a name and a value; ignored").arg(group, key);
            continue;
          }
          SetTag(tags, tag, value);
        } else if (!kKeys.contains(name)) {
          messages_ << QStringLiteral("%1/%2: not a setting of InfluxDB; ignored").arg(group, key);
        }
      }
    };
    read(QLatin1String(kSettingsGroup), QString());
    // The module group is read second, so through SetTag its tags replace same-named lab tags.
    if (!module_.isEmpty()) read(module_, QLatin1String(kModuleKeyPrefix));
    return tags;
  }

  QStringList Messages() const { return messages_; }

 private:
  QSettings& file_;
  QString module_;
  QStringList messages_;
};

}  // namespace

ParsedSettings ReadSettings(QSettings& file, const QString& moduleGroup, const QString& hostName,
                            const QString& moduleName, bool simulated) {
  // Every open group is left so that Keys' full paths and LabTags' beginGroup resolve from the
  // top; the saved group is entered again before returning.
  const QString callersGroup = file.group();
  while (!file.group().isEmpty()) file.endGroup();
  Keys k(file, moduleGroup);
  Settings s;
  s.enabled = k.Flag(QStringLiteral("enabled"), false);
  if (const auto text = k.Get(QStringLiteral("url"))) {
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // The address must parse strictly, name a host and use http or https. A query or fragment is
    // refused because WriteUrl replaces the query with its own. On refusal the default address
    // stays.
    if (url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https") &&
        url.query().isEmpty() && url.fragment().isEmpty())
      s.url = url;
    else
      k.Say(QStringLiteral("url"),
            QStringLiteral("\"%1\" is not an http:// or https:// address of a server; using %2")
                .arg(*text, s.url.toString()));
  }
  auto text = [&k](const char* key, QString& out) {
    if (const auto value = k.Get(QLatin1String(key))) out = *value;
  };
  text("database", s.database);
  text("org", s.org);
  text("bucket", s.bucket);
  text("username", s.username);
  text("password_file", s.passwordFile);
  text("token_file", s.tokenFile);
  text("ca_file", s.caFile);
  text("measurement", s.measurement);
  if (s.measurement.isEmpty()) {
    k.Say(QStringLiteral("measurement"), QStringLiteral("is empty; using quorvin"));
    s.measurement = QStringLiteral("quorvin");
  }
  // The 2.x API is asked for by its own keys; both sets at once are one
  // mistake or the other, and writing nowhere is safer than guessing.
  const bool v2 = !s.org.isEmpty() || !s.bucket.isEmpty() || !s.tokenFile.isEmpty();
  if (v2) {
    s.api = Api::V2;
    if (s.org.isEmpty() || s.bucket.isEmpty()) {
      // Only one message names the missing key: org when org is empty, otherwise bucket.
      k.Say(s.org.isEmpty() ? QStringLiteral("org") : QStringLiteral("bucket"),
            QStringLiteral("the 2.x API needs both org and bucket; nothing is written"));
      s.enabled = false;
    }
    if (!s.passwordFile.isEmpty()) {
      k.Say(QStringLiteral("password_file"),
            QStringLiteral("the 2.x API takes a token_file, not a password; nothing is written"));
      s.enabled = false;
    }
  } else if (s.database.isEmpty()) {
    k.Say(QStringLiteral("database"), QStringLiteral("is empty; using quorvin"));
    s.database = QStringLiteral("quorvin");
  }
  // This holds for either API: a password file is only usable together with a username.
  if (!s.passwordFile.isEmpty() && s.username.isEmpty()) {
    k.Say(QStringLiteral("password_file"), QStringLiteral("needs a username; nothing is written"));
    s.enabled = false;
  }
  if (!s.caFile.isEmpty() && s.url.scheme() != u"https") {
    k.Say(QStringLiteral("ca_file"), QStringLiteral("needs an https:// url; nothing is written"));
    s.enabled = false;
  }
  // Timeouts run from 1 to 300 s and spool caps from 1 to 100000 MB; the Settings defaults are the
  // fallbacks.
  s.timeoutS = k.Number(QStringLiteral("timeout_s"), s.timeoutS, 1, 300);
  s.spoolMb = k.Number(QStringLiteral("spool_mb"), s.spoolMb, 1, 100000);
  s.gzip = k.Flag(QStringLiteral("gzip"), s.gzip);
  // The default tags come first in a fixed order; lab tags then override or extend them through
  // SetTag.
  s.tags = {{QStringLiteral("host"), hostName}, {QStringLiteral("module"), moduleName}};
  if (simulated) s.tags.append({QStringLiteral("simulated"), QStringLiteral("true")});
  for (const auto& [tag, value] : k.LabTags()) SetTag(s.tags, tag, value);
  ParsedSettings parsed{s, k.Messages()};
  if (!callersGroup.isEmpty()) file.beginGroup(callersGroup);
  return parsed;
}

bool ReadSecret(const QString& path, QByteArray* secret, QString* why) {
  struct stat info {};
  const QByteArray name = QFile::encodeName(path);
  // stat follows symbolic links, so a link to a regular file passes. The mode test below allows
  // group read but refuses group write and any access by others: 0640 passes, and 0644 is refused
  // and reported as "mode 0644".
  if (stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = QStringLiteral("the secret file %1 is not a file that can be read").arg(path);
    return false;
  }
  // A secret others can read is no secret, and one others can change
  // sends our rows to whoever changed it.
  if ((info.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) != 0) {
    *why = QStringLiteral(
               "the secret file %1 may be read or changed by other users (mode %2); make it "
               "readable by Quorvin's user alone (chmod 600)")
               .arg(path)
               .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return false;
  }
  return platform::ReadSecretLine(path, QStringLiteral("the secret file"), secret, why);
}

}  // namespace influx
