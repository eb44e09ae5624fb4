// The alarms' settings and how they are kept in the settings file: the keys
// of the [alarms] group, their defaults, and the check of each value.
//
// Keys (temperatures in degrees Celsius with "." as the decimal point,
// times in seconds, switches true/false, on/off, yes/no or 1/0), each with
// its range and default:
//   enabled            alarms at all                              false
//   deviation          the deviation alarm                        true
//   band_c             the band around the set point; (0, 100]    1.0
//   band_not_reached   the "set point not reached" alarm          true
//   reach_s            time to enter the band after a set point;
//                      60 to 7 days                               1800
//   limit_high_c       high alarm limit; -273.15 to 2000, or
//                      empty or absent: none                      none
//   limit_low_c        low alarm limit, as the high one           none
//   hold_s             how long readings must be out before a
//                      deviation or limit alarm; 0 to 86400       60
//   deadband_c         how far back inside readings must come
//                      before such an alarm clears; [0, band)     0.3
//   clear_s            how long a condition must be gone before
//                      its alarm clears; 0 to 86400               30
//   lost               the "module lost" alarm                    true
//   lost_after_s       seconds without a whole reading; 10 to
//                      86400                                      30
//   set_not_reached    the alarm for a set point that did not
//                      reach the module                           true
//   back               the "press Set" notice after a lost module true
//   notify             desktop notifications                      true
//   repeat_s           repeat of an unacknowledged notification;
//                      0 (never), or 30 to 86400                  300
//   command            run on raise and clear; empty: none        none
//   command_timeout_s  the command's time limit; 1 to 3600        10
// A value out of its range or unreadable gives that key's default and one
// message naming it; so does a key that is none of these. A deadband not
// below the band, and a low limit not below the high one, are faults of the
// deadband and of the low limit. With no deadband in the file and a band
// not above the default deadband, the deadband is half the band.
#ifndef QUORVIN_APP_ALARMS_ALARMSETTINGS_H
#define QUORVIN_APP_ALARMS_ALARMSETTINGS_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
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

struct ParsedAlarmSettings {
  AlarmSettings settings;
  // One line per key that was not usable (or not known), naming the key as
  // "alarms/KEY"; empty when every key was good.
  QStringList messages;
};

// Reads the [alarms] group of `file` (its fallbacks included, as QSettings
// has them: the user's file over the system-wide one). Keys absent take
// their default. Leaves `file`'s current group as it was.
ParsedAlarmSettings ReadAlarmSettings(QSettings& file);

// Every key of the [alarms] group with its value for `settings`, in the
// order above, each as ReadAlarmSettings reads it back unchanged (before
// the settings file's quoting, app/SettingsFile.h IniValue).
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
