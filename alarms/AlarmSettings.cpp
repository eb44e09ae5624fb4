#include "alarms/AlarmSettings.h"

#include <QLocale>
#include <QSet>
#include <QSettings>
#include <cmath>

namespace alarms {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Debian 12's clang (which builds the fuzz targets) does not deduce an
// aggregate's arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The shortest text that reads back as the same number, "." as the point.
QString Shortest(double value) {
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Reads the alarms' keys, each with its check, collecting one message for
// each key that is not usable: from `overrides` first when that group has
// the key, else from the [alarms] group.
class Reader {
 public:
  Reader(QSettings& file, const QString& overrides) : file_(file), overrides_(overrides) {}

  void Switch(const char* key, bool& out) {
    const auto text = Text(key);
    if (!text) return;
    const QString word = text->trimmed().toLower();
    if (word == u"true" || word == u"on" || word == u"yes" || word == u"1") {
      out = true;
    } else if (word == u"false" || word == u"off" || word == u"no" || word == u"0") {
      out = false;
    } else {
      Bad(key, *text, QStringLiteral("true or false"), out ? "true" : "false");
    }
  }

  // A number from `low` to `high`; `lowOpen` leaves `low` itself out.
  void Number(const char* key, double& out, double low, double high, bool lowOpen = false) {
    const auto text = Text(key);
    if (!text) return;
    const auto value = Parse(*text);
    if (value && (lowOpen ? *value > low : *value >= low) && *value <= high) {
      out = *value;
      return;
    }
    Bad(key, *text,
        lowOpen ? QStringLiteral("a number above %1, at most %2").arg(low).arg(high)
                : QStringLiteral("a number from %1 to %2").arg(low).arg(high),
        QString::number(out));
  }

  // Seconds from `low` to `high`, kept as milliseconds.
  void Seconds(const char* key, int64_t& outMs, double low, double high, bool zeroToo = false) {
    const auto text = Text(key);
    if (!text) return;
    const auto value = Parse(*text);
    if (value && ((*value >= low && *value <= high) || (zeroToo && *value == 0))) {
      outMs = std::llround(*value * 1000);
      return;
    }
    Bad(key, *text,
        QStringLiteral("seconds from %1 to %2%3").arg(low).arg(high).arg(zeroToo ? ", or 0" : ""),
        QString::number(static_cast<double>(outMs) / 1000));
  }

  // A temperature, or none when empty.
  void Limit(const char* key, std::optional<double>& out) {
    const auto text = Text(key);
    if (!text) return;
    if (text->trimmed().isEmpty()) {
      out.reset();
      return;
    }
    const auto value = Parse(*text);
    if (value && *value >= kColdestC && *value <= kHottestC) {
      out = *value;
      return;
    }
    Bad(key, *text,
        QStringLiteral("a temperature from %1 to %2, or empty").arg(kColdestC).arg(kHottestC),
        QStringLiteral("none"));
  }

  void String(const char* key, QString& out) {
    // As written: a command's blanks may be its own (quoted in the file).
    if (const auto text = Text(key)) out = *text;
  }

  // A message of its own for a fault between two keys, once per key.
  void Conflict(const char* key, const QString& why, const QString& used) {
    messages_ << QStringLiteral("%1: %2; using %3").arg(KeyName(key), why, used);
  }

  // Keys in the group that no setting reads: a misspelt key would
  // otherwise be dropped without a word.
  void Unknown() {
    file_.beginGroup(QLatin1String(kSettingsGroup));
    const QStringList keys = file_.childKeys();
    file_.endGroup();
    for (const QString& key : keys) {
      if (!known_.contains(key)) {
        messages_ << QStringLiteral("%1/%2: not a setting of the alarms; ignored")
                         .arg(QLatin1String(kSettingsGroup), key);
      }
    }
  }

  // Whether the files name `key` (in the overriding group or [alarms]).
  bool Names(const char* key) const {
    return (!overrides_.isEmpty() && file_.contains(overrides_ + u'/' + QLatin1String(key))) ||
           file_.contains(QLatin1String(kSettingsGroup) + u'/' + QLatin1String(key));
  }

  QStringList Messages() const { return messages_; }

 private:
  // The group the value of `key` comes from.
  QString GroupOf(const char* key) const {
    if (!overrides_.isEmpty() && file_.contains(overrides_ + u'/' + QLatin1String(key)))
      return overrides_;
    return QLatin1String(kSettingsGroup);
  }
  QString KeyName(const char* key) const {
    return QStringLiteral("%1/%2").arg(GroupOf(key), QLatin1String(key));
  }

  std::optional<QString> Text(const char* key) {
    known_.insert(QLatin1String(key));
    const QVariant value = file_.value(GroupOf(key) + u'/' + QLatin1String(key));
    if (!value.isValid()) return std::nullopt;
    // An INI value with a comma reads back as a list.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString();
  }

  static std::optional<double> Parse(const QString& text) {
    bool ok = false;
    // QString::toDouble reads "." as the decimal point whatever the locale.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
  }

  void Bad(const char* key, const QString& text, const QString& wanted, const QString& used) {
    messages_
        << QStringLiteral("%1: \"%2\" is not %3; using %4").arg(KeyName(key), text, wanted, used);
  }

  QSettings& file_;
  QString overrides_;
  QSet<QString> known_;
  QStringList messages_;
};

}  // namespace

ParsedAlarmSettings ReadAlarmSettings(QSettings& file, const QString& overrides) {
  AlarmSettings s;
  const AlarmSettings defaults;
  // Whole keys from the top, whatever group the caller is in.
  const QString callersGroup = file.group();
  while (!file.group().isEmpty()) file.endGroup();
  Reader r(file, overrides);
  for (const AlarmSettingKey& k : kAlarmSettingKeys) {
    std::visit(
        Overloaded{
            [&](bool AlarmSettings::*f) { r.Switch(k.key, s.*f); },
            [&](double AlarmSettings::*f) { r.Number(k.key, s.*f, k.low, k.high, k.lowOpen); },
            [&](int64_t AlarmSettings::*f) { r.Seconds(k.key, s.*f, k.low, k.high, k.zeroToo); },
            [&](std::optional<double> AlarmSettings::*f) { r.Limit(k.key, s.*f); },
            [&](QString AlarmSettings::*f) { r.String(k.key, s.*f); },
        },
        k.field);
  }

  // The deadband must leave a way back inside the band, and the low limit
  // must lie below the high one.
  if (s.deadbandC >= s.bandC) {
    // The default deadband gives way to a narrow band without a word; a
    // deadband the file names is a fault of the file.
    const double used = defaults.deadbandC < s.bandC ? defaults.deadbandC : s.bandC / 2;
    if (r.Names("deadband_c")) {
      r.Conflict("deadband_c",
                 QStringLiteral("%1 is not below the band %2").arg(s.deadbandC).arg(s.bandC),
                 QString::number(used));
    }
    s.deadbandC = used;
  }
  if (s.limitLowC && s.limitHighC && *s.limitLowC >= *s.limitHighC) {
    r.Conflict(
        "limit_low_c",
        QStringLiteral("%1 is not below the high limit %2").arg(*s.limitLowC).arg(*s.limitHighC),
        QStringLiteral("none"));
    s.limitLowC.reset();
  }
  r.Unknown();
  if (!callersGroup.isEmpty()) file.beginGroup(callersGroup);
  return {s, r.Messages()};
}

KeyValues AlarmSettingsValues(const AlarmSettings& s) {
  KeyValues values;
  for (const AlarmSettingKey& k : kAlarmSettingKeys) {
    QString text = std::visit(
        Overloaded{
            [&](bool AlarmSettings::*f) {
              return s.*f ? QStringLiteral("true") : QStringLiteral("false");
            },
            [&](double AlarmSettings::*f) { return Shortest(s.*f); },
            [&](int64_t AlarmSettings::*f) { return Shortest(static_cast<double>(s.*f) / 1000); },
            [&](std::optional<double> AlarmSettings::*f) {
              return s.*f ? Shortest(*(s.*f)) : QString();
            },
            [&](QString AlarmSettings::*f) { return s.*f; },
        },
        k.field);
    values.emplace_back(QLatin1String(k.key), std::move(text));
  }
  return values;
}

KeyValues ChangedAlarmSettings(const AlarmSettings& before, const AlarmSettings& after) {
  const KeyValues was = AlarmSettingsValues(before);
  const KeyValues now = AlarmSettingsValues(after);
  QSet<QString> changed;
  for (size_t i = 0; i < now.size(); ++i)
    if (was[i].second != now[i].second) changed.insert(now[i].first);
  const std::pair<const char*, const char*> pairs[] = {{"band_c", "deadband_c"},
                                                       {"limit_high_c", "limit_low_c"}};
  for (const auto& [one, other] : pairs) {
    if (changed.contains(QLatin1String(one)) || changed.contains(QLatin1String(other))) {
      changed.insert(QLatin1String(one));
      changed.insert(QLatin1String(other));
    }
  }
  KeyValues write;
  for (const auto& keyValue : now)
    if (changed.contains(keyValue.first)) write.push_back(keyValue);
  return write;
}

}  // namespace alarms
