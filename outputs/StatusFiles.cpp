/*
 * Turns a Status into the text of status.json and quorvin.prom, and writes both into one folder.
 * ApplyReading normalises each reading before it is stored. StatusJson and PrometheusText build
 * each file by hand from small escaping and number helpers. StatusWriter makes the folder when
 * needed, replaces both files, and collects one line per failure. Both builders filter values
 * through ShownValue and Finite, so a number that is not finite appears as null in the JSON and as
 * no sample in the Prometheus text.
 */
#include "outputs/StatusFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "platform/AtomicFile.h"
#include "platform/Texts.h"

namespace outputs {

namespace {

// The value a file may show for a sensor: only a whole reading's.
std::optional<double> ShownValue(const Sensor& sensor) {
  // A Held sensor that still carries 23.4 gives none, because only the state Reading with a finite
  // number counts.
  if (sensor.state != SensorState::Reading || !sensor.celsius || !std::isfinite(*sensor.celsius))
    return std::nullopt;
  return sensor.celsius;
}

// Used for the set point, the limits and the planned value, so NaN or infinity never reaches
// either file.
std::optional<double> Finite(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// ISO 8601 with milliseconds and the instant's own UTC offset.
QByteArray TimeText(const QDateTime& time) {
  // The offset comes from the QDateTime itself, so an instant held in UTC prints with offset zero.
  return platform::OffsetTimeText(time.toMSecsSinceEpoch(), time.offsetFromUtc()).toLatin1();
}

QByteArray NumberText(double value) {
  return platform::NumberText(value).toLatin1();
}

QByteArray JsonNumber(const std::optional<double>& value) {
  return value ? NumberText(*value) : QByteArrayLiteral("null");
}

QByteArray JsonTime(const std::optional<QDateTime>& time) {
  // An invalid QDateTime is written as null too, not as an empty or malformed string.
  return time && time->isValid() ? '"' + TimeText(*time) + '"' : QByteArrayLiteral("null");
}

// A JSON string: quotes, backslashes and control characters escaped.
QByteArray JsonString(const QString& text) {
  QByteArray out = "\"";
  for (const char c : text.toUtf8()) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    } else {
      out += c;
    }
  }
  return out + '"';
}

// A label value of the exposition format: backslash, quote and line feed
// escaped.
QByteArray LabelValue(const QString& text) {
  QByteArray out;
  // Unlike JsonString, the only control character escaped is the line feed; a name a"b becomes
  // "a\"b".
  for (const char c : text.toUtf8()) {
    if (c == '\\' || c == '"')
      out += QByteArray("\\") + c;
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return '"' + out + '"';
}

// Every family gets its HELP and TYPE lines even when no sample follows, for example the program
// families while no program is loaded.
void Family(QByteArray& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// `own`: the labels every sample of this file carries (its module's).
void Sample(QByteArray& out, const char* name, QByteArray labels, double value,
            const QByteArray& own) {
  // The file's own labels go after the sample's: sensor="1" with module="bath" gives
  // {sensor="1",module="bath"}, and with neither there are no braces.
  if (!own.isEmpty()) labels += QByteArray(labels.isEmpty() ? "" : ",") + own;
  out += name;
  if (!labels.isEmpty()) out += '{' + labels + '}';
  out += ' ' + NumberText(value) + '\n';
}

}  // namespace

void ApplyReading(Status& status, const QDateTime& at, std::vector<Sensor> sensors) {
  // An empty sensor list never counts as whole, so lastWholeReading stays where it was.
  bool whole = !sensors.empty();
  for (Sensor& sensor : sensors) {
    // The files have no word for a sensor that read nothing in a reading.
    if (sensor.state == SensorState::None) sensor.state = SensorState::NoReply;
    if (sensor.state == SensorState::Reading && !ShownValue(sensor)) {
      // A number that is no number was not a whole reply.
      sensor.state = SensorState::Held;
    }
    // Every state other than Reading drops its value, including a Held sensor's stale number.
    if (sensor.state != SensorState::Reading) sensor.celsius.reset();
    // One sensor left at NoReply or Held makes the reading partial; for example with two sensors
    // and one NoReply, time and sensors are updated but lastWholeReading is not.
    whole = whole && sensor.state == SensorState::Reading;
  }
  status.time = at;
  status.sensors = std::move(sensors);
  if (whole) status.lastWholeReading = at;
}

QString ModuleWord(ModuleState state) {
  switch (state) {
    case ModuleState::Up:
      return QStringLiteral("up");
    case ModuleState::Lost:
      return QStringLiteral("lost");
    case ModuleState::Demo:
      return QStringLiteral("demo");
    case ModuleState::NotResponding:
      return QStringLiteral("not_responding");
    case ModuleState::Stopped:
      return QStringLiteral("stopped");
  }
  // Reached only for a value outside the listed cases; the word is then empty.
  return {};
}

QByteArray StatusJson(const Status& status) {
  // Key order and two-space indentation are fixed here; the order of the appends is the file's
  // order.
  QByteArray out = "{\n  \"format\": 1,\n";
  out += "  \"time\": " + JsonTime(status.time) + ",\n";
  out += "  \"module\": \"" + ModuleWord(status.module).toLatin1() + "\",\n";
  if (!status.moduleName.isEmpty())
    out += "  \"module_name\": " + JsonString(status.moduleName) + ",\n";
  if (status.simulated) out += "  \"simulated\": true,\n";
  out += "  \"sensors\": [";
  for (size_t i = 0; i < status.sensors.size(); ++i) {
    const Sensor& sensor = status.sensors[i];
    out += i == 0 ? "\n" : ",\n";
    // Sensors are numbered from 1 by their position in the vector.
    out += "    {\"sensor\": " + QByteArray::number(qulonglong(i + 1)) +
           ", \"celsius\": " + JsonNumber(ShownValue(sensor)) + ", \"state\": \"" +
           record::SensorStateWord(sensor.state).toString().toLatin1() + "\"}";
  }
  // An empty list stays on one line as "[]".
  out += status.sensors.empty() ? "],\n" : "\n  ],\n";
  out += "  \"set_point_celsius\": " + JsonNumber(Finite(status.setPoint)) + ",\n";
  out += "  \"low_limit_celsius\": " + JsonNumber(Finite(status.lowLimit)) + ",\n";
  out += "  \"high_limit_celsius\": " + JsonNumber(Finite(status.highLimit)) + ",\n";
  out += "  \"last_reading_time\": " + JsonTime(status.lastWholeReading) + ",\n";
  out +=
      "  \"record_error\": " +
      (status.recordError.isEmpty() ? QByteArrayLiteral("null") : JsonString(status.recordError)) +
      ",\n";
  out += "  \"unreadable_settings\": [";
  for (qsizetype i = 0; i < status.unreadableSettings.size(); ++i)
    out += (i == 0 ? "" : ", ") + JsonString(status.unreadableSettings[i]);
  out += "],\n";
  // A loaded program that is not paused is always written with the state running.
  if (const std::optional<ProgramState>& program = status.program) {
    out += "  \"program\": {\"name\": " + JsonString(program->name) + ", \"state\": \"" +
           (program->paused ? "paused" : "running") +
           "\", \"step\": " + QByteArray::number(program->step) +
           ", \"steps\": " + QByteArray::number(program->steps) +
           ", \"planned_set_point_celsius\": " + JsonNumber(Finite(program->plannedC)) +
           ", \"why\": " + JsonString(program->why) + "},\n";
  } else {
    out += "  \"program\": null,\n";
  }
  // The influxdb key is left out entirely when there is no database state, whereas program is
  // written as null.
  if (const std::optional<DatabaseState>& db = status.database) {
    out += "  \"influxdb\": {\"state\": " + JsonString(db->state) +
           ", \"last_written\": " + JsonTime(db->lastWritten) +
           ", \"last_batch_lines\": " + QByteArray::number(qlonglong(db->lastBatchLines)) +
           ", \"spool_lines\": " + QByteArray::number(qlonglong(db->spoolLines)) +
           ", \"spool_bytes\": " + QByteArray::number(qlonglong(db->spoolBytes)) +
           ", \"dropped_lines\": " + QByteArray::number(qlonglong(db->droppedLines)) +
           ", \"last_error\": " +
           (db->lastError.isEmpty() ? QByteArrayLiteral("null") : JsonString(db->lastError)) +
           "},\n";
  }
  out += "  \"alarms\": [";
  for (size_t i = 0; i < status.alarms.size(); ++i) {
    const Alarm& alarm = status.alarms[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"kind\": " + JsonString(alarm.kind) + ", \"sensor\": " +
           (alarm.sensor ? QByteArray::number(*alarm.sensor) : QByteArrayLiteral("null")) +
           ", \"since\": " + JsonTime(alarm.since) +
           ", \"acknowledged\": " + (alarm.acknowledged ? "true" : "false") + '}';
  }
  // The last key carries no comma, and the file ends with a line feed.
  out += status.alarms.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

QByteArray PrometheusText(const Status& status) {
  // Only temperatures depend on the module being up; every other family is written in any module
  // state.
  const bool up = status.module == ModuleState::Up;
  QByteArray sim;
  // sim holds the labels every sample of this file carries, name first, e.g.
  // module="bath",simulated="true".
  if (!status.moduleName.isEmpty()) sim = "module=" + LabelValue(status.moduleName);
  if (status.simulated) sim += QByteArray(sim.isEmpty() ? "" : ",") + "simulated=\"true\"";
  QByteArray out;
  Family(out, "quorvin_temperature_celsius",
         "Temperature of each sensor at its last reading, while the module is up and that "
         "reading was whole.");
  for (size_t i = 0; up && i < status.sensors.size(); ++i) {
    if (const auto value = ShownValue(status.sensors[i]))
      Sample(out, "quorvin_temperature_celsius",
             "sensor=\"" + QByteArray::number(qulonglong(i + 1)) + '"', *value, sim);
  }
  Family(out, "quorvin_set_point_celsius", "The last set point sent whole to the module.");
  if (const auto value = Finite(status.setPoint))
    Sample(out, "quorvin_set_point_celsius", {}, *value, sim);
  Family(out, "quorvin_set_point_limit_celsius", "The module's lower and upper set-point limits.");
  if (const auto value = Finite(status.lowLimit))
    Sample(out, "quorvin_set_point_limit_celsius", "limit=\"low\"", *value, sim);
  if (const auto value = Finite(status.highLimit))
    Sample(out, "quorvin_set_point_limit_celsius", "limit=\"high\"", *value, sim);
  Family(out, "quorvin_module_up",
         "1 while the module answers; 0 in demo mode, not responding, lost, or stopped.");
  // Always exactly one sample, 1 or 0.
  Sample(out, "quorvin_module_up", {}, up ? 1 : 0, sim);
  Family(out, "quorvin_last_reading_timestamp_seconds",
         "Unix time of the last reading in which every sensor's value came whole.");
  if (status.lastWholeReading && status.lastWholeReading->isValid())
    Sample(out, "quorvin_last_reading_timestamp_seconds", {},
           double(status.lastWholeReading->toMSecsSinceEpoch()) / 1000.0, sim);
  Family(out, "quorvin_record_failing",
         "1 while the record cannot be written (Quorvin tries again every minute), else 0.");
  Sample(out, "quorvin_record_failing", {}, status.recordError.isEmpty() ? 0 : 1, sim);
  Family(out, "quorvin_settings_unreadable_files",
         "Settings files that are there but could not be read; their settings are not used.");
  Sample(out, "quorvin_settings_unreadable_files", {},
         static_cast<double>(status.unreadableSettings.size()), sim);
  // These three HELP and TYPE blocks come before the check for a program, so they are present even
  // without one.
  Family(out, "quorvin_program_step", "The step (from 1) of the set-point program loaded.");
  Family(out, "quorvin_program_paused", "1 while the set-point program loaded is paused, else 0.");
  Family(out, "quorvin_program_planned_set_point_celsius",
         "The set point the plan of the set-point program loaded gives now.");
  if (const std::optional<ProgramState>& program = status.program) {
    const QByteArray label = "program=" + LabelValue(program->name);
    Sample(out, "quorvin_program_step", label, program->step, sim);
    Sample(out, "quorvin_program_paused", label, program->paused ? 1 : 0, sim);
    if (const auto value = Finite(program->plannedC))
      Sample(out, "quorvin_program_planned_set_point_celsius", label, *value, sim);
  }
  Family(out, "quorvin_alarm_active",
         "1 for each active alarm (raised, not yet cleared), by its kind and sensor; sensor is "
         "empty for the module's alarms.");
  // Each active alarm gives one sample of value 1; a module alarm gets sensor="" from the empty
  // string.
  for (const Alarm& alarm : status.alarms)
    Sample(out, "quorvin_alarm_active",
           "kind=" + LabelValue(alarm.kind) +
               ",sensor=" + LabelValue(alarm.sensor ? QString::number(*alarm.sensor) : QString()),
           1, sim);
  return out;
}

StatusWriter::StatusWriter(QString folder, FileNames names)
    : folder_(std::move(folder)), names_(std::move(names)) {}

bool StatusWriter::Write(const Status& status) {
  // Cleared first, so Errors() describes only this call.
  errors_.clear();
  QString why;
  // A folder that cannot be made ends the call before either file is attempted.
  if (!MakeFolder(why)) {
    errors_.append(QStringLiteral("cannot make the status folder %1: %2").arg(folder_, why));
    return false;
  }
  // Both files are always attempted, so that one that cannot be written
  // does not leave the other stale.
  const bool json = WriteOne(names_.json, StatusJson(status));
  const bool prom = WriteOne(names_.prometheus, PrometheusText(status));
  // False if either file failed; errors_ then holds one line for each that did.
  return json && prom;
}

bool StatusWriter::MakeFolder(QString& why) const {
  // An existing directory, or a link to one, is used as it is and keeps its mode.
  if (QFileInfo(folder_).isDir()) return true;
  // cleanPath first drops a trailing slash: "/var/lib/q/status/" gives the parent "/var/lib/q",
  // not the folder itself.
  const QString parent = QFileInfo(QDir::cleanPath(folder_)).path();
  // mkpath makes only the parents, with the umask's mode, so that the last folder can be made
  // below with its own mode.
  if (!QDir().mkpath(parent)) {
    why = QStringLiteral("cannot make %1").arg(parent);
    return false;
  }
  const QByteArray native = QFile::encodeName(folder_);
  if (mkdir(native.constData(), 0755) != 0) {
    // Another program may make it meanwhile: that counts as made.
    if (errno == EEXIST && QFileInfo(folder_).isDir()) return true;
    why = QString::fromLocal8Bit(strerror(errno));
    return false;
  }
  // The node exporter reads the folder as its own user and nothing in it is
  // secret: 0755 whatever the umask took off. Set on the folder just made,
  // never through a link put in its place.
  const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW makes open fail on a link and O_DIRECTORY on a non-directory, so ok is false and
  // why carries the errno of open or fchmod.
  bool ok = fd >= 0 && fchmod(fd, 0755) == 0;
  if (!ok) why = QString::fromLocal8Bit(strerror(errno));
  // Closed whether or not fchmod worked.
  if (fd >= 0) close(fd);
  return ok;
}

bool StatusWriter::WriteOne(const QString& name, const QByteArray& content) {
  const QString path = folder_ + u'/' + name;
  QString why;
  // The node exporter reads the file as its own user: a first file gets
  // read bits for all even under a narrow umask.
  if (platform::ReplaceFile(path, content, &why, platform::NewFileMode::ReadableByAll)) return true;
  // One line per failed file; the caller goes on to the other file regardless.
  errors_.append(QStringLiteral("cannot replace %1: %2").arg(path, why));
  return false;
}

}  // namespace outputs
