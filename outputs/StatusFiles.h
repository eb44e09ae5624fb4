// The status files: Quorvin's state for other programs, in a folder of
// their own. Two files, each a contract, each replaced whole at every write
// so that a reader finds the old file or the new one, never part of one:
//
// status.json, one object (UTF-8, "." as the decimal point whatever the
// locale, times ISO 8601 with milliseconds and the writer's UTC offset):
//   {
//     "format": 1,                           bumped only when a key changes
//                                            meaning; new keys may appear
//     "time": "2026-03-01T12:00:02.000+01:00",  when this file was written
//     "module": "up",                        up | lost | demo |
//                                            not_responding | stopped
//     "module_name": "bath",                 only in a named module's
//                                            file: its name
//     "simulated": true,                     only in the simulated
//                                            module's file
//     "sensors": [                           one entry a sensor, in order
//       {"sensor": 1, "celsius": 23.4, "state": "reading"}
//     ],                                     state: reading | held |
//                                            no_reply | open; celsius is
//                                            null unless state is reading
//     "set_point_celsius": 20,               the last set point sent whole;
//                                            null before any
//     "low_limit_celsius": -40,              null while unknown or when the
//     "high_limit_celsius": 120,             module has none
//     "last_reading_time": "2026-...",       the last reading in which
//                                            every sensor's value came
//                                            whole; null before one
//     "record_error": null,                  while the record cannot be
//                                            written, why (a sentence);
//                                            null while it is, or is off
//     "unreadable_settings": [],             the settings files that are
//                                            there but could not be read
//                                            (their settings not used)
//     "program": {"name": "cure",            the set-point program loaded
//       "state": "running", "step": 2,       (running | paused), its step
//       "steps": 4,                          (from 1) of how many, the set
//       "planned_set_point_celsius": 36.5,   point its plan gives now (null
//       "why": ""},                          before a ramp starts), and why
//                                            it is paused or waits ("" when
//                                            neither); null when none is
//     "influxdb": {"state": "writing",       only while rows go to InfluxDB
//       "last_written": "2026-...",          (docs/influxdb.md): writing |
//       "last_batch_lines": 42,              failing | starting; when the
//       "spool_lines": 0,                    server last took a batch (null
//       "spool_bytes": 0,                    before one) and its lines; the
//       "dropped_lines": 0,                  lines waiting in the spool,
//       "last_error": null},                 those dropped for its cap since
//                                            the start, and why the last
//                                            write failed (null while
//                                            writing)
//     "alarms": [                            the active alarms (raised, not
//       {"kind": "deviation", "sensor": 1,   yet cleared) in the alarms'
//        "since": "2026-...",                order: by kind, then sensor;
//        "acknowledged": false}              empty when none, and after
//     ]                                      stop. kind: the alarm's word
//   }                                        (deviation | band_not_reached
//                                            | limit_high | limit_low |
//                                            lost | set_not_reached | back
//                                            | program_guard;
//                                            later versions may add words);
//                                            sensor: 1 or 2, null for the
//                                            module's kinds; since: when it
//                                            was raised; acknowledged:
//                                            whether someone has seen it
//
// quorvin.prom, Prometheus' text exposition format (version 0.0.4) for the
// node exporter's textfile collector: every family with its HELP and TYPE
// lines, all gauges, no sample timestamps (the collector refuses a whole
// file that has one):
//   quorvin_temperature_celsius{sensor="1"}  only for a sensor whose last
//                                            reading was whole, and only
//                                            while the module is up
//   quorvin_set_point_celsius                once a set point went out
//   quorvin_set_point_limit_celsius{limit="low"|"high"}  once known
//   quorvin_module_up                        1 up; 0 demo, not responding,
//                                            lost, stopped
//   quorvin_last_reading_timestamp_seconds   Unix time of last_reading_time
//   quorvin_record_failing                   1 while the record cannot be
//                                            written, else 0
//   quorvin_settings_unreadable_files        how many settings files could
//                                            not be read; always there
//   quorvin_alarm_active{kind="deviation",sensor="1"}  1 for each active
//                                            alarm, as in "alarms"; sensor
//                                            "" for the module's kinds; no
//                                            sample when none is active
//   quorvin_program_step{program="NAME"}     the step (from 1) of the
//                                            program loaded; no sample when
//                                            none is
//   quorvin_program_paused{program="NAME"}   1 while it is paused, else 0
//   quorvin_program_planned_set_point_celsius{program="NAME"}  the set
//                                            point its plan gives now, once
//                                            known
// A named module's samples carry the label module="NAME", and the simulated
// module's simulated="true" as well, so that every module's file can be read
// from one folder without two series alike.
//
// Nothing here knows the controller or a window; only Qt Core.
#ifndef QUORVIN_OUTPUTS_STATUSFILES_H
#define QUORVIN_OUTPUTS_STATUSFILES_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "record/SensorState.h"

namespace outputs {

inline constexpr char kJsonFileName[] = "status.json";
inline constexpr char kPrometheusFileName[] = "quorvin.prom";

// The two files' names in their folder.
struct FileNames {
  QString json = QString::fromLatin1(kJsonFileName);
  QString prometheus = QString::fromLatin1(kPrometheusFileName);
};

enum class ModuleState {
  Up,             // the module answers
  Lost,           // a reading got no reply after one that did, or a write
                  // failed; until the next whole reading
  Demo,           // no module: nothing is read or sent
  NotResponding,  // found, but silent at start; never read
  Stopped,        // the program has stopped
};

// A sensor's state and its word are the record's (record/SensorState.h),
// so that both files name a state alike. None is not a state of these
// files: ApplyReading makes it NoReply.
using record::SensorState;

struct Sensor {
  SensorState state = SensorState::NoReply;
  std::optional<double> celsius;  // only with SensorState::Reading
};

// An alarm that is raised and has not cleared.
struct Alarm {
  QString kind;               // the kind's word, as above
  std::optional<int> sensor;  // 1 or 2; none for the module's kinds
  QDateTime since;            // when it was raised
  bool acknowledged = false;  // someone has said they have seen it

  bool operator==(const Alarm&) const = default;
};

// A set-point program loaded (running or paused).
struct ProgramState {
  QString name;
  bool paused = false;
  int step = 1;  // from 1
  int steps = 1;
  std::optional<double> plannedC;
  QString why;  // why paused or waiting; empty when neither
  bool operator==(const ProgramState&) const = default;
};

// How the rows go to InfluxDB.
struct DatabaseState {
  QString state;  // writing | failing | starting
  std::optional<QDateTime> lastWritten;
  int64_t lastBatchLines = 0;
  int64_t spoolLines = 0;
  int64_t spoolBytes = 0;
  int64_t droppedLines = 0;
  QString lastError;  // empty while writing
  bool operator==(const DatabaseState&) const = default;
};

// Everything the files say. Times are instants with the UTC offset of the
// writer's local time, as the clock that drives the program gives them.
struct Status {
  QDateTime time;  // of this write
  ModuleState module = ModuleState::Demo;
  std::vector<Sensor> sensors;     // sensor 1 first; empty before the first
                                   // reading and in demo mode
  std::optional<double> setPoint;  // degrees Celsius, as above
  std::optional<double> lowLimit;
  std::optional<double> highLimit;
  std::optional<QDateTime> lastWholeReading;
  QString recordError;                    // empty while the record is written, or off
  std::vector<Alarm> alarms;              // active, in the order the files give them
  std::optional<ProgramState> program;    // none when no program is loaded
  std::optional<DatabaseState> database;  // none while rows go to no database
  bool simulated = false;                 // the simulated module's files, marked as such
  QString moduleName;                     // a named module's name; empty for the default
  QStringList unreadableSettings;         // settings files there but not readable
};

// Folds one reading taken at `at` into `status`: its time, each sensor's
// state and value, and `lastWholeReading` when every sensor's value came
// whole. A value that is not finite, or one whose state is not Reading,
// counts as none. The module's state is left as it is: the caller knows
// when it is lost or back.
void ApplyReading(Status& status, const QDateTime& at, std::vector<Sensor> sensors);

// The words of the files, as above; a sensor's is record::SensorStateWord.
QString ModuleWord(ModuleState state);

// A number in both files is platform::NumberText's: "." whatever the
// locale, the shortest text that reads back as the same double.

// The whole content of each file, with its final line end.
QByteArray StatusJson(const Status& status);
QByteArray PrometheusText(const Status& status);

// Writes both files into one folder. Not thread-safe; one writer a folder
// (the copy of the program that holds the record's lock).
class StatusWriter {
 public:
  // `folder` need not exist yet.
  explicit StatusWriter(QString folder, FileNames names = {});

  // Replaces status.json, then quorvin.prom (as `names` calls them), each
  // (platform::ReplaceFile: a hidden temporary file beside the file it
  // replaces, renamed over it; a link at a file's name stays a link to the
  // replaced file when it is this user's or root's, and one owned by
  // anybody else is not followed). Creates the folder first when it is
  // missing, with mode 0755 whatever the umask (the node exporter reads it
  // as another user, and nothing in it is secret); missing folders above
  // it get the umask's mode, as with mkdir -p. A file made for the first
  // time is readable by everybody whatever the umask; a file that exists
  // keeps its permissions. Returns false when either file could not be
  // replaced (a folder that cannot be made or written, a read-only file, a
  // full disk, someone else's link): that file is then as it was, no
  // temporary file is left, and Errors() names each file and why. Never
  // throws. Blocks for the writes and renames only (no fsync: the files are
  // replaced at every reading and a crash loses only the newest).
  bool Write(const Status& status);

  // One line for each file (or the folder) that the last Write() could not
  // replace, naming it and saying why; empty after a Write() that
  // succeeded.
  QStringList Errors() const { return errors_; }
  // The same lines in one, separated by "; ".
  QString LastError() const { return errors_.join(QStringLiteral("; ")); }

  QString Folder() const { return folder_; }

 private:
  bool MakeFolder(QString& why) const;
  bool WriteOne(const QString& name, const QByteArray& content);

  QString folder_;
  FileNames names_;
  QStringList errors_;
};

}  // namespace outputs

#endif
