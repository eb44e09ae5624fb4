// The alarms' settings and how they are kept in the settings file: the keys
// of the [alarms] group, their defaults, and the check of each value. The
// table kAlarmSettingKeys below is the one list of them: the reader, the
// writer and the Alarms dialog take each key's name, unit, range and help
// from it, and its default from AlarmSettings' own initial values.
//
// Temperatures are in degrees Celsius with "." as the decimal point, times
// in seconds, switches true/false, on/off, yes/no or 1/0; an empty limit
// or command, or none in the file, is none.
// A value out of its range or unreadable gives that key's default and one
// message naming it; so does a key that is none of these. A deadband not
// below the band, and a low limit not below the high one, are faults of the
// deadband and of the low limit. With no deadband in the file and a band
// not above the default deadband, the deadband is half the band.
#ifndef QUORVIN_ALARMS_ALARMSETTINGS_H
#define QUORVIN_ALARMS_ALARMSETTINGS_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

class QSettings;

namespace alarms {

// The group of the settings file that holds the keys above.
inline constexpr char kSettingsGroup[] = "alarms";

struct AlarmSettings {
  bool enabled = false;

  bool deviation = true;
  double bandC = 1.0;
  bool bandNotReached = true;
  int64_t reachMs = 1800 * 1000;
  std::optional<double> limitHighC;
  std::optional<double> limitLowC;
  int64_t holdMs = 60 * 1000;
  double deadbandC = 0.3;
  int64_t clearMs = 30 * 1000;

  bool lost = true;
  int64_t lostAfterMs = 30 * 1000;
  bool setNotReached = true;
  bool back = true;

  bool notify = true;
  int64_t repeatMs = 300 * 1000;
  QString command;
  int64_t commandTimeoutMs = 10 * 1000;

  bool operator==(const AlarmSettings&) const = default;
};

// Where a key's value lives in AlarmSettings; its type says how the key is
// read, written and edited: a switch (bool), a temperature in degrees
// Celsius (double), a time kept in milliseconds and written in seconds
// (int64_t), a temperature or none (optional), a text (QString).
using SettingField =
    std::variant<bool AlarmSettings::*, double AlarmSettings::*, int64_t AlarmSettings::*,
                 std::optional<double> AlarmSettings::*, QString AlarmSettings::*>;

// One key of the [alarms] group.
struct AlarmSettingKey {
  const char* key;  // as the file names it
  SettingField field;
  const char* unit;  // UTF-8: "\u00b0C", "s", or "" for switches and texts
  // The range of a temperature or a time, in the unit above: from `low`
  // (left out itself when `lowOpen`) to `high`; `zeroToo` lets 0 in besides
  // (0 meaning "never"). Unused for switches and texts.
  double low = 0;
  double high = 0;
  bool lowOpen = false;
  bool zeroToo = false;
  const char* help = "";  // one line for the operator: what the key does
};

// Temperatures an alarm may name: from absolute zero to far above anything
// the module measures; outside that a value is a slip of the keyboard.
inline constexpr double kColdestC = -273.15;
inline constexpr double kHottestC = 2000.0;
inline constexpr double kDayS = 24 * 3600;

// Every key, in the order above: the order the reader reports faults in and
// the writer writes.
inline constexpr AlarmSettingKey kAlarmSettingKeys[] = {
    {"enabled", &AlarmSettings::enabled, "", 0, 0, false, false,
     "Alarms at all: with this off no alarm is raised"},
    {"deviation", &AlarmSettings::deviation, "", 0, 0, false, false,
     "Raise an alarm when a reading leaves the band around the set point"},
    {"band_c", &AlarmSettings::bandC, "\u00b0C", 0, 100, true, false,
     "How far a reading may stray from the set point"},
    {"band_not_reached", &AlarmSettings::bandNotReached, "", 0, 0, false, false,
     "Raise an alarm when the readings do not enter the band in time after a set point"},
    {"reach_s", &AlarmSettings::reachMs, "s", 60, 7 * kDayS, false, false,
     "How long the readings have to enter the band after a set point"},
    {"limit_high_c", &AlarmSettings::limitHighC, "\u00b0C", kColdestC, kHottestC, false, false,
     "Raise an alarm when a reading is above this"},
    {"limit_low_c", &AlarmSettings::limitLowC, "\u00b0C", kColdestC, kHottestC, false, false,
     "Raise an alarm when a reading is below this"},
    {"hold_s", &AlarmSettings::holdMs, "s", 0, kDayS, false, false,
     "How long readings must be out before a deviation or limit alarm"},
    {"deadband_c", &AlarmSettings::deadbandC, "\u00b0C", 0, 100, false, false,
     "How far back inside readings must come before such an alarm clears"},
    {"clear_s", &AlarmSettings::clearMs, "s", 0, kDayS, false, false,
     "How long a condition must be gone before its alarm clears"},
    {"lost", &AlarmSettings::lost, "", 0, 0, false, false,
     "Raise an alarm when no whole reading came for a while"},
    // A Set command holds the readings back for a few seconds; a shorter
    // time would call every Set a lost module.
    {"lost_after_s", &AlarmSettings::lostAfterMs, "s", 10, kDayS, false, false,
     "How long without a whole reading the module counts as lost"},
    {"set_not_reached", &AlarmSettings::setNotReached, "", 0, 0, false, false,
     "Raise an alarm when a set point did not reach the module"},
    {"back", &AlarmSettings::back, "", 0, 0, false, false,
     "Ask the operator to press Set when a lost module is back"},
    {"notify", &AlarmSettings::notify, "", 0, 0, false, false,
     "Show alarms as desktop notifications"},
    {"repeat_s", &AlarmSettings::repeatMs, "s", 30, kDayS, false, true,
     "How often an unacknowledged alarm's notification comes again; 0: never"},
    {"command", &AlarmSettings::command, "", 0, 0, false, false,
     "A command run when an alarm is raised or cleared; empty: none"},
    {"command_timeout_s", &AlarmSettings::commandTimeoutMs, "s", 1, 3600, false, false,
     "How long the command may run before it is stopped"},
};

// The entry of kAlarmSettingKeys for `field`. Evaluated while compiling
// (SettingKey below), a field the table lacks is an error of the build.
constexpr const AlarmSettingKey& AlarmSettingKeyOf(SettingField field) {
  for (const AlarmSettingKey& k : kAlarmSettingKeys)
    if (k.field == field) return k;
  throw std::logic_error("a field of AlarmSettings without its key");
}
template <auto Field>
constexpr const AlarmSettingKey& SettingKey() {
  constexpr const AlarmSettingKey& key = AlarmSettingKeyOf(Field);
  return key;
}

struct ParsedAlarmSettings {
  AlarmSettings settings;
  // One line per key that was not usable (or not known), naming the key as
  // "alarms/KEY"; empty when every key was good.
  QStringList messages;
};

// Reads the [alarms] group of `file` (its fallbacks included, as QSettings
// has them: the user's file over the system-wide one). A key that the group
// `overrides` (a module's, "module.NAME"; empty: none) holds is read from
// there instead, and its messages name that group. Keys absent take their
// default. Leaves `file`'s current group as it was.
ParsedAlarmSettings ReadAlarmSettings(QSettings& file, const QString& overrides = {});

// Every key of the [alarms] group with its value for `settings`, in the
// order above, each as ReadAlarmSettings reads it back unchanged (before
// the settings file's quoting, options/SettingsFile.h IniValue).
using KeyValues = std::vector<std::pair<QString, QString>>;
KeyValues AlarmSettingsValues(const AlarmSettings& settings);

// The keys to write when `after` replaces `before` (the settings in force):
// those whose value changed, each with its partner when one of a pair
// changed (band_c and deadband_c, limit_high_c and limit_low_c: each pair
// is checked together, and a value the file holds for one alone could
// otherwise read back in conflict). A key left out reads back as it is in
// force, whatever the files hold for it.
KeyValues ChangedAlarmSettings(const AlarmSettings& before, const AlarmSettings& after);

}  // namespace alarms

#endif
