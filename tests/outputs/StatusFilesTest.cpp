// The status files: their two formats, numbers whatever the locale, and how
// the writer replaces them or reports that it cannot.
#include "outputs/StatusFiles.h"
#include "platform/Texts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

namespace outputs {
namespace {

// Parses an ISO 8601 text with milliseconds and keeps the offset written in it, so
// "…12:00:00.250+01:00" and the same instant in Z are equal times but print differently.
QDateTime At(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// A sensor whose state is Reading and that carries a value, which is the only kind ApplyReading
// keeps a number for.
Sensor Whole(double celsius) {
  return {SensorState::Reading, celsius};
}
// A sensor with the given state and no value, such as Held, Open or NoReply.
Sensor Without(SensorState state) {
  return {state, std::nullopt};
}

// A module with two sensors after a few readings: sensor 2's last reply
// was not whole.
Status TwoSensors() {
  // The first reading is whole, so it sets lastWholeReading to 12:00:00.250. The second leaves
  // sensor 2 Held with no value, so it moves the status time to 12:00:02.250 but not
  // lastWholeReading. The contracts below rely on that gap, with "time" and "last_reading_time"
  // two seconds apart.
  Status s;
  s.module = ModuleState::Up;
  s.setPoint = 20.0;
  s.lowLimit = -40.0;
  s.highLimit = 120.0;
  ApplyReading(s, At("2026-03-01T12:00:00.250+01:00"), {Whole(23.4), Whole(23.1)});
  ApplyReading(s, At("2026-03-01T12:00:02.250+01:00"), {Whole(23.5), Without(SensorState::Held)});
  return s;
}

// The exact bytes are compared, so key order, two-space indents, one sensor object per line and
// the trailing newline are all part of the contract. Whole set points and limits print with no
// ".0" (20, -40, 120), and a sensor without a value gets "celsius": null.
TEST(StatusFiles, JsonOfTwoSensorsIsTheContract) {
  EXPECT_EQ(StatusJson(TwoSensors()),
            "{\n"
            "  \"format\": 1,\n"
            "  \"time\": \"2026-03-01T12:00:02.250+01:00\",\n"
            "  \"module\": \"up\",\n"
            "  \"sensors\": [\n"
            "    {\"sensor\": 1, \"celsius\": 23.5, \"state\": \"reading\"},\n"
            "    {\"sensor\": 2, \"celsius\": null, \"state\": \"held\"}\n"
            "  ],\n"
            "  \"set_point_celsius\": 20,\n"
            "  \"low_limit_celsius\": -40,\n"
            "  \"high_limit_celsius\": 120,\n"
            "  \"last_reading_time\": \"2026-03-01T12:00:00.250+01:00\",\n"
            "  \"record_error\": null,\n"
            "  \"unreadable_settings\": [],\n"
            "  \"program\": null,\n"
            "  \"alarms\": []\n"
            "}\n");
}

TEST(StatusFiles, PrometheusTextOfTwoSensorsIsTheContract) {
  // Sensor 2 has no sample because its last reply was not whole. The program and alarm families
  // print their HELP and TYPE lines even with no program loaded and no alarms, and nothing follows
  // them. The timestamp 1772362800.25 is 20513 days × 86400 + 11 h × 3600 for 11:00:00Z, plus 250
  // ms, which is the first reading's 12:00:00.250+01:00.
  EXPECT_EQ(PrometheusText(TwoSensors()),
            "# HELP quorvin_temperature_celsius Temperature of each sensor at its last reading, "
            "while the module is up and that reading was whole.\n"
            "# TYPE quorvin_temperature_celsius gauge\n"
            "quorvin_temperature_celsius{sensor=\"1\"} 23.5\n"
            "# HELP quorvin_set_point_celsius The last set point sent whole to the module.\n"
            "# TYPE quorvin_set_point_celsius gauge\n"
            "quorvin_set_point_celsius 20\n"
            "# HELP quorvin_set_point_limit_celsius The module's lower and upper set-point "
            "limits.\n"
            "# TYPE quorvin_set_point_limit_celsius gauge\n"
            "quorvin_set_point_limit_celsius{limit=\"low\"} -40\n"
            "quorvin_set_point_limit_celsius{limit=\"high\"} 120\n"
            "# HELP quorvin_module_up 1 while the module answers; 0 in demo mode, not "
            "responding, lost, or stopped.\n"
            "# TYPE quorvin_module_up gauge\n"
            "quorvin_module_up 1\n"
            "# HELP quorvin_last_reading_timestamp_seconds Unix time of the last reading in "
            "which every sensor's value came whole.\n"
            "# TYPE quorvin_last_reading_timestamp_seconds gauge\n"
            "quorvin_last_reading_timestamp_seconds 1772362800.25\n"
            "# HELP quorvin_record_failing 1 while the record cannot be written (Quorvin tries "
            "again every minute), else 0.\n"
            "# TYPE quorvin_record_failing gauge\n"
            "quorvin_record_failing 0\n"
            "# HELP quorvin_settings_unreadable_files Settings files that are there but could "
            "not be read; their settings are not used.\n"
            "# TYPE quorvin_settings_unreadable_files gauge\n"
            "quorvin_settings_unreadable_files 0\n"
            "# HELP quorvin_program_step The step (from 1) of the set-point program loaded.\n"
            "# TYPE quorvin_program_step gauge\n"
            "# HELP quorvin_program_paused 1 while the set-point program loaded is paused, else "
            "0.\n"
            "# TYPE quorvin_program_paused gauge\n"
            "# HELP quorvin_program_planned_set_point_celsius The set point the plan of the "
            "set-point program loaded gives now.\n"
            "# TYPE quorvin_program_planned_set_point_celsius gauge\n"
            "# HELP quorvin_alarm_active 1 for each active alarm (raised, not yet cleared), by "
            "its kind and sensor; sensor is empty for the module's alarms.\n"
            "# TYPE quorvin_alarm_active gauge\n");
}

// A set-point program loaded: its name, state, step and planned set point
// in both files, its name a label value escaped as Prometheus asks.
TEST(StatusFiles, AProgramLoadedIsInBothFiles) {
  // The name holds quotes, so both the JSON string escaping and the Prometheus label escaping are
  // exercised.
  Status s = TwoSensors();
  // The second field is true, and the JSON then gives the state "paused" and the Prometheus file
  // gives quorvin_program_paused 1. Step 2 of 4 with 36.5 °C planned, and the last field is read
  // back as "why".
  s.program = ProgramState{
      QStringLiteral("cure \"A\""), true, 2, 4, 36.5, QStringLiteral("paused by the operator")};
  // JSON is checked by reading it back rather than byte for byte, so only values and escaping
  // matter here and not layout.
  const QJsonObject program =
      QJsonDocument::fromJson(StatusJson(s)).object().value("program").toObject();
  EXPECT_EQ(program.value("name").toString(), QStringLiteral("cure \"A\""));
  EXPECT_EQ(program.value("state").toString(), QStringLiteral("paused"));
  EXPECT_EQ(program.value("step").toInt(), 2);
  EXPECT_EQ(program.value("steps").toInt(), 4);
  EXPECT_EQ(program.value("planned_set_point_celsius").toDouble(), 36.5);
  EXPECT_EQ(program.value("why").toString(), QStringLiteral("paused by the operator"));
  const QByteArray prom = PrometheusText(s);
  // In the label value each quote in the name becomes backslash-quote, so the sample reads
  // program="cure \"A\"". The leading and trailing newlines make sure the whole line matches and
  // not a part of one.
  EXPECT_TRUE(prom.contains("\nquorvin_program_step{program=\"cure \\\"A\\\"\"} 2\n"))
      << prom.toStdString();
  EXPECT_TRUE(prom.contains("\nquorvin_program_paused{program=\"cure \\\"A\\\"\"} 1\n"));
  EXPECT_TRUE(prom.contains(
      "\nquorvin_program_planned_set_point_celsius{program=\"cure \\\"A\\\"\"} 36.5\n"));
  // With no planned set point, the JSON keeps the key with null, but the Prometheus sample is left
  // out, since a gauge cannot hold null.
  s.program->plannedC.reset();
  EXPECT_TRUE(QJsonDocument::fromJson(StatusJson(s))
                  .object()
                  .value("program")
                  .toObject()
                  .value("planned_set_point_celsius")
                  .isNull());
  // Only the sample is checked as absent. The family's HELP and TYPE lines still begin with "# ",
  // so matching "\nquorvin_program_planned_set_point_celsius{" catches only a sample line.
  EXPECT_FALSE(PrometheusText(s).contains("\nquorvin_program_planned_set_point_celsius{"));
}

// The rows going to InfluxDB: their state in status.json (none while no
// database is written to), the last error a JSON reader reads back.
TEST(StatusFiles, TheDatabasesStateIsInTheJsonWhileRowsGoThere) {
  Status s = TwoSensors();
  // While s.database is unset, the "influxdb" object is left out completely rather than written as
  // null.
  EXPECT_FALSE(QJsonDocument::fromJson(StatusJson(s)).object().contains("influxdb"));
  DatabaseState db;
  db.state = QStringLiteral("failing");
  // lastWritten is an optional time, so it can be reset further down to produce null.
  db.lastWritten = QDateTime::fromString("2026-03-01T12:00:00.000+01:00", Qt::ISODateWithMs);
  db.lastBatchLines = 16;
  db.spoolLines = 1200;
  db.spoolBytes = 98765;
  db.droppedLines = 3;
  // Quotes inside the error text must be escaped, or the parse at the next step would fail.
  db.lastError = QStringLiteral("cannot reach \"http://db\": refused");
  s.database = db;
  const QByteArray json = StatusJson(s);
  QJsonParseError error;
  const QJsonObject read =
      QJsonDocument::fromJson(json, &error).object().value("influxdb").toObject();
  // ASSERT stops the test here, so a broken document is reported by its text instead of by a
  // cascade of empty-value failures.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
  EXPECT_EQ(read.value("state").toString(), "failing");
  EXPECT_EQ(read.value("last_written").toString(), "2026-03-01T12:00:00.000+01:00");
  EXPECT_EQ(read.value("last_batch_lines").toInt(), 16);
  EXPECT_EQ(read.value("spool_lines").toInt(), 1200);
  EXPECT_EQ(read.value("spool_bytes").toInt(), 98765);
  EXPECT_EQ(read.value("dropped_lines").toInt(), 3);
  EXPECT_EQ(read.value("last_error").toString(), db.lastError);
  // An empty lastError and an unset lastWritten both become JSON null. An empty string is never
  // written for them.
  s.database->lastError.clear();
  s.database->lastWritten.reset();
  const QJsonObject writing =
      QJsonDocument::fromJson(StatusJson(s)).object().value("influxdb").toObject();
  EXPECT_TRUE(writing.value("last_error").isNull());
  EXPECT_TRUE(writing.value("last_written").isNull());
}

// A record that cannot be written: its reason in status.json, as a JSON
// reader reads it back, and 1 in quorvin.prom.
TEST(StatusFiles, ARecordThatCannotBeWrittenIsInBothFiles) {
  Status s = TwoSensors();
  // The reason holds quotes and a path, and the round trip below shows they survive JSON escaping
  // unchanged.
  s.recordError = QStringLiteral("The record cannot be written to /data/\"2026\".csv: No space");
  const QByteArray json = StatusJson(s);
  QJsonParseError error;
  const QJsonObject read = QJsonDocument::fromJson(json, &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
  EXPECT_EQ(read.value("record_error").toString(), s.recordError);
  EXPECT_TRUE(PrometheusText(s).contains("\nquorvin_record_failing 1\n"));
  // An empty recordError means the record is being written: null in status.json and
  // quorvin_record_failing 0.
  s.recordError.clear();
  EXPECT_TRUE(QJsonDocument::fromJson(StatusJson(s)).object().value("record_error").isNull());
  EXPECT_TRUE(PrometheusText(s).contains("\nquorvin_record_failing 0\n"));
}

// The simulated module's files say so: a key in status.json, a label on
// every sample, so that its quorvin-sim.prom and the real quorvin.prom in
// one folder give no two series alike. Otherwise they are the real ones'.
TEST(StatusFiles, TheSimulatedModulesFilesAreMarkedAsSuch) {
  Status real = TwoSensors();
  // Alarms are added so that the alarm samples also carry the simulated label and are counted
  // below.
  real.alarms = {{"lost", std::nullopt, At("2026-03-01T11:59:30.000+01:00"), false},
                 {"deviation", 1, At("2026-03-01T11:59:00.000+01:00"), true}};
  Status simulated = real;
  simulated.simulated = true;

  QByteArray json = StatusJson(simulated);
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  EXPECT_EQ(object.value("simulated"), QJsonValue(true)) << json.toStdString();
  // The real module's JSON has no "simulated" key at all, not even "simulated": false.
  EXPECT_FALSE(StatusJson(real).contains("simulated"));
  // Removing just that one line gives the real file exactly, so the key adds a line and changes
  // nothing else.
  EXPECT_EQ(json.replace("  \"simulated\": true,\n", ""), StatusJson(real));

  QByteArray prom = PrometheusText(simulated);
  // Counts every sample line in the file. The ten are one temperature (sensor 2 is held), one set
  // point, two limits, module up, last reading, record failing, unreadable settings and the two
  // alarms. No program is loaded, so there are no program samples.
  int samples = 0;
  for (const QByteArray& line : prom.split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    ++samples;
    // The label closes the braces on every sample, so it is the last label, or the only one on a
    // sample that had none.
    EXPECT_TRUE(line.contains("simulated=\"true\"}")) << line.toStdString();
  }
  EXPECT_EQ(samples, 10);
  // The label appears in two forms: ",simulated=\"true\"" after other labels and
  // "{simulated=\"true\"}" on a sample without any. Stripping both must give the real file byte
  // for byte.
  EXPECT_EQ(prom.replace(",simulated=\"true\"", "").replace("{simulated=\"true\"}", ""),
            PrometheusText(real));
}

// A settings file that could not be read is named in status.json (a path
// may hold anything a file name may) and counted in quorvin.prom.
TEST(StatusFiles, UnreadableSettingsFilesAreNamedAndCounted) {
  Status s = TwoSensors();
  // The second path holds a space, quotes and a backslash, which the JSON writer has to escape.
  s.unreadableSettings = {QStringLiteral("/etc/xdg/quorvin/quorvin.conf"),
                          QStringLiteral("/home/a \"b\"\\c/.config/quorvin.conf")};
  const QJsonDocument json = QJsonDocument::fromJson(StatusJson(s));
  ASSERT_TRUE(json.isObject());
  // The list comes back in its original order with its text unchanged after a JSON round trip.
  EXPECT_EQ(json.object().value("unreadable_settings").toVariant().toStringList(),
            s.unreadableSettings);
  // quorvin.prom carries only the count of files, 2, and no paths.
  EXPECT_TRUE(PrometheusText(s).contains("\nquorvin_settings_unreadable_files 2\n"));
}

// The active alarms in both files: none, one of a sensor, the module's
// (no sensor), several in the order given, and words that need escaping.
struct AlarmCase {
  // The case name shown by gtest and used as the test's suffix.
  const char* name;
  std::vector<Alarm> alarms;
  // Starts at the opening bracket, with the four-space indent of the items and the two-space
  // indent of the closing bracket, because the test compares the file's bytes from the "alarms"
  // key onward.
  QByteArray json;     // the "alarms" array as the file writes it
  // Several samples run together with no blank line between them, and each ends in a newline.
  QByteArray samples;  // the quorvin_alarm_active samples, in order
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const AlarmCase& c, std::ostream* os) {
  *os << c.name;
}

// The parameterized fixture for the cases given in INSTANTIATE_TEST_SUITE_P below.
class Alarms : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(Alarms, BothFilesListTheActiveAlarms) {
  const AlarmCase& c = GetParam();
  Status s = TwoSensors();
  s.alarms = c.alarms;
  const QByteArray json = StatusJson(s);
  // "alarms" is expected to be the last key. The comparison takes everything from it to the end
  // and appends the object's closing "\n}\n".
  const qsizetype from = json.indexOf("  \"alarms\": ");
  ASSERT_GE(from, 0);
  EXPECT_EQ(json.mid(from), "  \"alarms\": " + c.json + "\n}\n");

  // What a JSON reader makes of it.
  QJsonParseError error;
  const QJsonArray read = QJsonDocument::fromJson(json, &error).object().value("alarms").toArray();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  // ASSERT guards the loop below, which indexes c.alarms by the positions read back.
  ASSERT_EQ(read.size(), qsizetype(c.alarms.size()));
  for (qsizetype i = 0; i < read.size(); ++i) {
    const Alarm& alarm = c.alarms[size_t(i)];
    const QJsonObject got = read[i].toObject();
    EXPECT_EQ(got.value("kind").toString(), alarm.kind);
    // A module alarm has no sensor and is written as JSON null, not left out and not written as 0.
    EXPECT_EQ(got.value("sensor").isNull(), !alarm.sensor.has_value());
    // toInt(-1) turns null into -1, and value_or(-1) does the same for an unset sensor, so the
    // module alarm compares equal here.
    EXPECT_EQ(got.value("sensor").toInt(-1), alarm.sensor.value_or(-1));
    // "since" is written with its offset and milliseconds, so it parses back to the same instant.
    EXPECT_EQ(QDateTime::fromString(got.value("since").toString(), Qt::ISODateWithMs), alarm.since);
    EXPECT_EQ(got.value("acknowledged").toBool(), alarm.acknowledged);
  }

  const QByteArray prom = PrometheusText(s);
  // The family is always there, with its HELP and TYPE, last.
  const qsizetype family = prom.indexOf("# HELP quorvin_alarm_active ");
  ASSERT_GE(family, 0);
  const QByteArray rest = prom.mid(family);
  // The part from the TYPE line onward must be exactly that line followed by the case's samples,
  // so nothing may follow the alarm samples. In the None case nothing comes after "gauge\n" at
  // all.
  EXPECT_EQ(rest.mid(rest.indexOf("# TYPE ")), "# TYPE quorvin_alarm_active gauge\n" + c.samples);
}

// The test-name generator uses each case's name so that failures read, for example,
// All/Alarms.BothFilesListTheActiveAlarms/SeveralInTheirOrder.
INSTANTIATE_TEST_SUITE_P(
    All, Alarms,
    ::testing::Values(AlarmCase{"None", {}, "[]", ""},
                      AlarmCase{"OneOfASensor",
                                {{"deviation", 1, At("2026-03-01T11:58:00.250+01:00"), false}},
                                "[\n"
                                "    {\"kind\": \"deviation\", \"sensor\": 1, \"since\": "
                                "\"2026-03-01T11:58:00.250+01:00\", \"acknowledged\": false}\n"
                                "  ]",
                                "quorvin_alarm_active{kind=\"deviation\",sensor=\"1\"} 1\n"},
                      AlarmCase{"TheModulesAcknowledged",
                                {{"lost", std::nullopt, At("2026-03-01T11:59:30.000+01:00"), true}},
                                "[\n"
                                "    {\"kind\": \"lost\", \"sensor\": null, \"since\": "
                                "\"2026-03-01T11:59:30.000+01:00\", \"acknowledged\": true}\n"
                                "  ]",
                                "quorvin_alarm_active{kind=\"lost\",sensor=\"\"} 1\n"},
                      AlarmCase{
                          "SeveralInTheirOrder",
                          {{"deviation", 2, At("2026-03-01T11:00:00.000+01:00"), true},
                           {"limit_high", 1, At("2026-03-01T11:30:00.000+01:00"), false},
                           {"limit_high", 2, At("2026-03-01T11:31:00.000+01:00"), false},
                           {"back", std::nullopt, At("2026-03-01T11:45:00.000+01:00"), false}},
                          "[\n"
                          "    {\"kind\": \"deviation\", \"sensor\": 2, \"since\": "
                          "\"2026-03-01T11:00:00.000+01:00\", \"acknowledged\": true},\n"
                          "    {\"kind\": \"limit_high\", \"sensor\": 1, \"since\": "
                          "\"2026-03-01T11:30:00.000+01:00\", \"acknowledged\": false},\n"
                          "    {\"kind\": \"limit_high\", \"sensor\": 2, \"since\": "
                          "\"2026-03-01T11:31:00.000+01:00\", \"acknowledged\": false},\n"
                          "    {\"kind\": \"back\", \"sensor\": null, \"since\": "
                          "\"2026-03-01T11:45:00.000+01:00\", \"acknowledged\": false}\n"
                          "  ]",
                          "quorvin_alarm_active{kind=\"deviation\",sensor=\"2\"} 1\n"
                          "quorvin_alarm_active{kind=\"limit_high\",sensor=\"1\"} 1\n"
                          "quorvin_alarm_active{kind=\"limit_high\",sensor=\"2\"} 1\n"
                          "quorvin_alarm_active{kind=\"back\",sensor=\"\"} 1\n"},
                      // Not a word the alarms give today; a later one must not break either file.
                      AlarmCase{"AWordThatNeedsEscaping",
                                {{"a\"b\\c\nd", 1, At("2026-03-01T11:00:00.000+01:00"), false}},
                                "[\n"
                                "    {\"kind\": \"a\\\"b\\\\c\\u000ad\", \"sensor\": 1, \"since\": "
                                "\"2026-03-01T11:00:00.000+01:00\", \"acknowledged\": false}\n"
                                "  ]",
                                "quorvin_alarm_active{kind=\"a\\\"b\\\\c\\nd\",sensor=\"1\"} 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every state the program can be in, and what each file then says.
struct Case {
  // The gtest name of the state case.
  const char* name;
  ModuleState module;
  std::vector<Sensor> sensors;
  // The word expected in status.json's "module".
  const char* moduleWord;
  // The expected value of quorvin_module_up.
  int up;
  // Empty when no temperature sample may be written at all.
  QByteArray temperatures;  // the temperature samples, in order
};

// Prints the case by its name in gtest failure messages.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The parameterized fixture for the ModuleStates cases instantiated below.
class ModuleStates : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleStates, EachFileSaysTheState) {
  const Case& c = GetParam();
  // Starts from an empty Status instead of TwoSensors, so the only sensors are the case's own.
  Status s;
  s.module = c.module;
  s.time = At("2026-03-01T12:00:00.000Z");
  // The Demo case has no sensors, so no reading is applied and the status has an empty sensor
  // list.
  if (!c.sensors.empty()) ApplyReading(s, s.time, c.sensors);

  const QJsonObject json = QJsonDocument::fromJson(StatusJson(s)).object();
  EXPECT_EQ(json.value("module").toString(), QString::fromLatin1(c.moduleWord));
  ASSERT_EQ(json.value("sensors").toArray().size(), qsizetype(c.sensors.size()));
  for (qsizetype i = 0; i < qsizetype(c.sensors.size()); ++i) {
    const QJsonObject sensor = json.value("sensors").toArray()[i].toObject();
    // Sensors are numbered from 1 by their position in the reading.
    EXPECT_EQ(sensor.value("sensor").toInt(), i + 1);
    EXPECT_EQ(sensor.value("state").toString(),
              record::SensorStateWord(c.sensors[size_t(i)].state));
    // A number only where the module sent one in this reading.
    EXPECT_EQ(sensor.value("celsius").isDouble(),
              c.sensors[size_t(i)].state == SensorState::Reading);
  }

  QByteArray temperatures;
  int up = -1;
  for (const QByteArray& line : PrometheusText(s).split('\n')) {
    if (line.startsWith("quorvin_temperature_celsius")) temperatures += line + '\n';
    // "quorvin_module_up " is 18 characters, so mid(18) is the value. The trailing space keeps a
    // longer name with the same start from matching. up stays -1 if the line is missing, which
    // fails the test.
    if (line.startsWith("quorvin_module_up ")) up = line.mid(18).toInt();
  }
  EXPECT_EQ(up, c.up);
  EXPECT_EQ(temperatures, c.temperatures);
}

INSTANTIATE_TEST_SUITE_P(
    All, ModuleStates,
    ::testing::Values(
        Case{"Up",
             ModuleState::Up,
             {Whole(21), Whole(-0.5)},
             "up",
             1,
             "quorvin_temperature_celsius{sensor=\"1\"} 21\n"
             "quorvin_temperature_celsius{sensor=\"2\"} -0.5\n"},
        Case{"UpWithOpenSensor",
             ModuleState::Up,
             {Without(SensorState::Open), Whole(20.7)},
             "up",
             1,
             "quorvin_temperature_celsius{sensor=\"2\"} 20.7\n"},
        Case{"Lost", ModuleState::Lost, {Without(SensorState::NoReply)}, "lost", 0, ""},
        Case{"Demo", ModuleState::Demo, {}, "demo", 0, ""},
        Case{"NotResponding",
             ModuleState::NotResponding,
             {Without(SensorState::NoReply)},
             "not_responding",
             0,
             ""},
        // After stop the last values are history, not a reading now.
        Case{"Stopped", ModuleState::Stopped, {Whole(21)}, "stopped", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusFiles, PrometheusTextHasNoTimestampsAndEveryFamilyItsHelpAndType) {
  // Up, Demo and Stopped give different sets of samples, and each set must keep the same layout.
  for (ModuleState module : {ModuleState::Up, ModuleState::Demo, ModuleState::Stopped}) {
    Status s = TwoSensors();
    s.module = module;
    const QByteArray text = PrometheusText(s);
    // A file that does not end in a newline fails here. chopped(1) then drops that final newline
    // so that split does not yield a last empty line, which would fail the two-field check.
    ASSERT_TRUE(text.endsWith('\n'));
    QByteArray family;
    for (const QByteArray& line : text.chopped(1).split('\n')) {
      if (line.startsWith("# HELP ")) {
        // "# HELP name text…" splits on spaces into "#", "HELP" and the family name, which later
        // TYPE and sample lines are checked against.
        family = line.split(' ')[2];
        continue;
      }
      if (line.startsWith("# TYPE ")) {
        // Each TYPE line must follow its own HELP line and declare a gauge.
        EXPECT_EQ(line, "# TYPE " + family + " gauge");
        continue;
      }
      // A sample: name, optional labels, one value, nothing after it.
      const QList<QByteArray> fields = line.split(' ');
      // Exactly two fields means there is no third field, such as a timestamp. A label value
      // containing a space would also split, and none of these samples has one.
      ASSERT_EQ(fields.size(), 2) << line.constData();
      // Every sample must belong to the last HELP family above it, either with no labels or with a
      // brace right after the name.
      EXPECT_TRUE(fields[0] == family || fields[0].startsWith(family + '{')) << line.constData();
    }
  }
}

TEST(StatusFiles, AReadingIsWholeOnlyWhenEverySensorsValueCame) {
  // An empty Status, so lastWholeReading starts out as whatever its default is.
  Status s;
  ApplyReading(s, At("2026-03-01T12:00:00.000Z"), {Whole(21), Whole(20.7)});
  const QDateTime whole = s.time;
  // Sensor 2 open: not whole.
  ApplyReading(s, At("2026-03-01T12:00:02.000Z"), {Whole(21), Without(SensorState::Open)});
  // NaN passed as a Reading: not whole either.
  ApplyReading(s, At("2026-03-01T12:00:04.000Z"), {Whole(std::nan("")), Whole(20.7)});
  // Neither of the last two readings moved it, so it still holds the first reading's time.
  EXPECT_EQ(s.lastWholeReading, whole);
  // A number that is no number is not shown, nor counted whole.
  EXPECT_EQ(s.sensors[0].state, SensorState::Held);
  EXPECT_FALSE(s.sensors[0].celsius);
  // A value given with a state that is not a reading is dropped.
  ApplyReading(s, At("2026-03-01T12:00:06.000Z"), {{SensorState::NoReply, 21.0}});
  EXPECT_FALSE(s.sensors[0].celsius);
  // The files have no word for a sensor that read nothing: it got no reply.
  ApplyReading(s, At("2026-03-01T12:00:07.000Z"), {{SensorState::None, 21.0}});
  EXPECT_EQ(s.sensors[0].state, SensorState::NoReply);
  EXPECT_FALSE(s.sensors[0].celsius);
  // A reading with no sensors at all is not counted as whole.
  ApplyReading(s, At("2026-03-01T12:00:08.000Z"), {});
  EXPECT_EQ(s.lastWholeReading, whole);
  // A single whole sensor makes the reading whole, and lastWholeReading takes that reading's time.
  ApplyReading(s, At("2026-03-01T12:00:10.000Z"), {Whole(21.1)});
  EXPECT_EQ(s.lastWholeReading, s.time);
}

TEST(StatusFiles, TimesCarryTheirOwnOffset) {
  struct {
    int offsetSeconds;
    const char* text;
  } const cases[] = {{3600, "2026-10-25T02:30:00.007+01:00"},
                     {7200, "2026-10-25T03:30:00.007+02:00"},
                     {-12600, "2026-10-24T22:00:00.007-03:30"},
                     {0, "2026-10-25T01:30:00.007+00:00"}};
  // The instant is kept in milliseconds, and each case rebuilds it in a fixed-offset zone, so only
  // the offset differs.
  const qint64 utcMs = At("2026-10-25T01:30:00.007Z").toMSecsSinceEpoch();
  for (const auto& c : cases) {
    Status s;
    s.time = QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(c.offsetSeconds));
    const QJsonObject json = QJsonDocument::fromJson(StatusJson(s)).object();
    // The text must keep the status time's own offset and its three digits of milliseconds, not
    // convert to UTC or local time.
    EXPECT_EQ(json.value("time").toString(), QString::fromLatin1(c.text));
  }
}

// A locale whose decimal mark is a comma, as a German desktop has: the
// program runs under the user's locale (Qt sets it from the environment).
class CommaLocale : public ::testing::Test {
 protected:
  // The returned text is copied because a later setlocale call may overwrite the buffer it points
  // to.
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    // A non-null result means the system already has the locale. Otherwise one is compiled into
    // locales_, which the fixture owns and removes.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      // No such locale on this system: make one beside the test.
      const QByteArray dir = QFile::encodeName(locales_.path());
      const std::string make =
          "localedef -i de_DE -f UTF-8 " + dir.toStdString() + "/de_DE.UTF-8 >/dev/null 2>&1";
      if (std::system(make.c_str()) == 0) {
        // LOCPATH points the C library at the locale just compiled. The setlocale that follows may
        // still fail, and the decimal-point check below catches that.
        setenv("LOCPATH", dir.constData(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
      }
    }
    // The test depends on a comma decimal mark, not on the locale's name, so it checks the mark
    // itself and skips rather than passes when the mark is not a comma.
    if (std::localeconv()->decimal_point != std::string(","))
      GTEST_SKIP() << "no German locale here, and localedef could not make one (Debian: locales)";
    // Sets Qt's default locale as well, so Qt number formatting also writes commas.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  // Restores the C locale saved in SetUp, clears LOCPATH and returns Qt's default to C, so later
  // tests run with a decimal point again.
  void TearDown() override {
    std::setlocale(LC_ALL, saved_.c_str());
    unsetenv("LOCPATH");
    QLocale::setDefault(QLocale::c());
  }

 private:
  // A copy of the locale name in use before SetUp, which TearDown restores.
  std::string saved_;
  // A temporary folder for a locale compiled with localedef. It is removed together with the
  // fixture.
  QTemporaryDir locales_;
};

TEST_F(CommaLocale, NumbersStillHaveAPoint) {
  // Both the C library's and Qt's default locale write a comma now.
  char c[16];
  // Proves the environment really formats with a comma, so the writer's point below cannot come
  // from the locale.
  std::snprintf(c, sizeof c, "%.1f", 23.4);
  ASSERT_STREQ(c, "23,4");
  ASSERT_EQ(QLocale().toString(23.4, 'f', 1).toStdString(), "23,4");
  const Status s = TwoSensors();
  // A comma here would turn 23.5 into two JSON values and break the parse checked on the next
  // line.
  EXPECT_TRUE(StatusJson(s).contains("\"celsius\": 23.5,"));
  EXPECT_TRUE(QJsonDocument::fromJson(StatusJson(s)).isObject());
  const QByteArray prom = PrometheusText(s);
  EXPECT_TRUE(prom.contains("quorvin_temperature_celsius{sensor=\"1\"} 23.5\n"));
  EXPECT_TRUE(prom.contains("quorvin_last_reading_timestamp_seconds 1772362800.25\n"));
  // NumberText writes the shortest form with a point: -0.125, and 1234567.5 with no exponent and
  // no digit grouping.
  EXPECT_EQ(platform::NumberText(-0.125), "-0.125");
  EXPECT_EQ(platform::NumberText(1234567.5), "1234567.5");
}

class Writer : public ::testing::Test {
 protected:
  // Full path of a name inside the fixture's temporary folder.
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // Returns an empty array when the file cannot be opened, so a missing file never matches any
  // whole content.
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Hidden entries are included so that a dot-named file left behind still shows up.
  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // The folder each Writer test works in, removed when the test ends.
  QTemporaryDir dir_;
};

TEST_F(Writer, WritesBothFilesIntoAFolderItMakes) {
  // Neither "a" nor "a/quorvin" exists yet. Write has to create both.
  StatusWriter writer(dir_.filePath("a/quorvin"));
  const Status s = TwoSensors();
  // LastError is printed on failure to say why the write failed.
  ASSERT_TRUE(writer.Write(s)) << writer.LastError().toStdString();
  EXPECT_TRUE(writer.LastError().isEmpty());
  EXPECT_EQ(Read(dir_.filePath("a/quorvin/status.json")), StatusJson(s));
  EXPECT_EQ(Read(dir_.filePath("a/quorvin/quorvin.prom")), PrometheusText(s));
  // Exactly the two files, and nothing else such as a temporary file.
  EXPECT_EQ(QDir(dir_.filePath("a/quorvin"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"quorvin.prom", "status.json"}));
}

TEST_F(Writer, WritesUnderTheNamesItIsGiven) {
  // The second argument gives the names of the JSON file and then the Prometheus file.
  StatusWriter writer(dir_.path(), {"status-sim.json", "quorvin-sim.prom"});
  const Status s = TwoSensors();
  ASSERT_TRUE(writer.Write(s)) << writer.LastError().toStdString();
  EXPECT_EQ(Read(Path("status-sim.json")), StatusJson(s));
  EXPECT_EQ(Read(Path("quorvin-sim.prom")), PrometheusText(s));
  EXPECT_EQ(Entries(), (QStringList{"quorvin-sim.prom", "status-sim.json"}));
}

TEST_F(Writer, FirstFilesAreReadableByAllWhateverTheUmaskAndLaterOnesKeepTheirMode) {
  StatusWriter writer(dir_.path());
  // With umask 077, a file created with the default mode would be 0600. The old umask is restored
  // before the ASSERT so that a failure does not leave it set for later tests.
  const mode_t old = umask(077);
  const bool first = writer.Write(TwoSensors());
  umask(old);
  ASSERT_TRUE(first);
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(Path("quorvin.prom")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An operator's own choice of mode stays.
  ASSERT_EQ(chmod(QFile::encodeName(Path("status.json")).constData(), 0640), 0);
  ASSERT_TRUE(writer.Write(TwoSensors()));
  ASSERT_EQ(stat(QFile::encodeName(Path("status.json")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Writer, ALinkToTheFileStaysALink) {
  // As in the node exporter's folder: a link there to the file here.
  QTemporaryDir exporter;
  const QString link = exporter.filePath("quorvin.prom");
  StatusWriter writer(dir_.path());
  ASSERT_TRUE(writer.Write(TwoSensors()));
  // The link is made after the first write, pointing at the file by its name here.
  ASSERT_TRUE(QFile::link(Path("quorvin.prom"), link));
  Status s = TwoSensors();
  s.module = ModuleState::Lost;
  ASSERT_TRUE(writer.Write(s));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // Through the link, the reader sees the new content (Lost, so up 0). A replace that put a file
  // in the link's place would fail the isSymLink check above it.
  EXPECT_TRUE(Read(link).contains("quorvin_module_up 0\n"));
}

TEST_F(Writer, AReaderSeesTheOldFileOrTheNewNeverPartOfOne) {
  StatusWriter writer(dir_.path());
  Status a = TwoSensors();
  Status b = a;
  // Of different lengths, so that a file read half-replaced would show.
  b.sensors = {Whole(-12.5)};
  b.module = ModuleState::Lost;
  // a is written first so that both files exist before the reader thread starts.
  ASSERT_TRUE(writer.Write(a));
  // The only contents a reader may see. An empty result from Read, meaning the file was missing
  // for a moment, also counts as torn.
  const QByteArray wholeFiles[] = {StatusJson(a), StatusJson(b), PrometheusText(a),
                                   PrometheusText(b)};
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0, torn = 0;
  std::thread reader([&] {
    while (!done) {
      for (const char* name : {"status.json", "quorvin.prom"}) {
        const QByteArray got = Read(Path(name));
        // Anything that is not one of the four whole contents counts as torn.
        if (std::find(std::begin(wholeFiles), std::end(wholeFiles), got) == std::end(wholeFiles))
          ++torn;
        ++reads;
      }
    }
  });
  // 500 alternating writes, with b first since i starts at 0. ASSERT inside the loop stops the
  // writes on the first failure.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(writer.Write(i % 2 ? a : b));
  // Stops the reader. join must come before the counters are read, and before the ASSERT in the
  // loop could leave the thread running.
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(Entries(), (QStringList{"quorvin.prom", "status.json"}));  // no temporary left
}

TEST_F(Writer, AFolderThatCannotBeMadeReportsFailureWithoutThrowing) {
  // A plain file where a folder is needed, so the writer cannot create "plain-file/quorvin".
  QFile file(Path("plain-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  StatusWriter writer(Path("plain-file") + QStringLiteral("/quorvin"));
  bool ok = true;
  // Failure is reported through the return value and LastError, not through an exception.
  EXPECT_NO_THROW(ok = writer.Write(TwoSensors()));
  EXPECT_FALSE(ok);
  // The error names the folder that could not be made.
  EXPECT_TRUE(writer.LastError().contains(QStringLiteral("plain-file/quorvin")))
      << writer.LastError().toStdString();
}

TEST_F(Writer, AFileThatCannotBeReplacedIsNamedAndTheOtherIsStillWritten) {
  StatusWriter writer(dir_.path());
  ASSERT_TRUE(writer.Write(TwoSensors()));
  const QByteArray before = Read(Path("status.json"));
  // status.json is made read-only after a first write, which this Write must not replace.
  ASSERT_EQ(chmod(QFile::encodeName(Path("status.json")).constData(), 0444), 0);
  Status s = TwoSensors();
  s.module = ModuleState::Stopped;
  // The write as a whole reports failure, and LastError names the failing file.
  EXPECT_FALSE(writer.Write(s));
  EXPECT_TRUE(writer.LastError().contains(QStringLiteral("status.json")));
  // The old content stays intact in place of the file that could not be replaced.
  EXPECT_EQ(Read(Path("status.json")), before);
  // quorvin.prom is still replaced with the new state, Stopped, so up 0.
  EXPECT_TRUE(Read(Path("quorvin.prom")).contains("quorvin_module_up 0\n"));
  // No temporary file is left from the failed replacement.
  EXPECT_EQ(Entries(), (QStringList{"quorvin.prom", "status.json"}));
  // Writable again: the next write succeeds and clears the error.
  ASSERT_EQ(chmod(QFile::encodeName(Path("status.json")).constData(), 0644), 0);
  EXPECT_TRUE(writer.Write(s));
  EXPECT_TRUE(writer.LastError().isEmpty());
}

TEST_F(Writer, AFolderThatCannotBeWrittenReportsWhy) {
  // Root ignores folder permissions, so the write would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  StatusWriter writer(dir_.path());
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
  const bool ok = writer.Write(TwoSensors());
  // The mode is restored before the expectations so that the temporary folder can still be cleaned
  // up when one of them fails.
  chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(writer.LastError().contains(QStringLiteral("Permission denied")))
      << writer.LastError().toStdString();
  // Nothing at all was created, neither a file nor a temporary.
  EXPECT_TRUE(Entries().isEmpty());
}

// The node exporter reads the folder as another user: one made here is
// 0755 whatever the umask, the folders above it as mkdir -p makes them,
// and one that exists keeps its mode.
TEST_F(Writer, AFolderItMakesIsReadableByAllWhateverTheUmask) {
  // Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails, and 0
  // matches no expected mode.
  const auto mode = [](const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("own")));
  ASSERT_EQ(chmod(QFile::encodeName(Path("own")).constData(), 0700), 0);
  const mode_t old = umask(077);
  // "above" and "above/quorvin" do not exist yet, so both are made under umask 077.
  const bool made = StatusWriter(Path("above/quorvin")).Write(TwoSensors());
  const bool existing = StatusWriter(Path("own")).Write(TwoSensors());
  umask(old);
  ASSERT_TRUE(made && existing);
  // The folder holding the files is 0755 whatever the umask.
  EXPECT_EQ(mode(Path("above/quorvin")), 0755u);
  // The folder above it follows the umask, 0777 & ~077 = 0700, as mkdir -p would make it.
  EXPECT_EQ(mode(Path("above")), 0700u);
  // A folder that already exists keeps its 0700.
  EXPECT_EQ(mode(Path("own")), 0700u);
}

TEST_F(Writer, EachFileThatCannotBeReplacedIsNamed) {
  StatusWriter writer(dir_.path());
  ASSERT_TRUE(writer.Write(TwoSensors()));
  // Both files are read-only, so neither can be replaced.
  for (const char* name : {"status.json", "quorvin.prom"})
    ASSERT_EQ(chmod(QFile::encodeName(Path(name)).constData(), 0444), 0);
  EXPECT_FALSE(writer.Write(TwoSensors()));
  // The full paths of both files appear in one LastError, not just the first that failed.
  EXPECT_TRUE(writer.LastError().contains(Path("status.json"))) << writer.LastError().toStdString();
  EXPECT_TRUE(writer.LastError().contains(Path("quorvin.prom")))
      << writer.LastError().toStdString();
}

// A link of the operator's own at a file's name, to a file not made yet
// (the exporter's folder, say): the file is made there.
TEST_F(Writer, ALinkToAFileNotYetMadeIsWritten) {
  QTemporaryDir exporter;
  const QString target = exporter.filePath(QStringLiteral("quorvin.prom"));
  // A dangling link at the prom name, owned by this user and pointing at a file that does not
  // exist yet.
  ASSERT_TRUE(QFile::link(target, Path("quorvin.prom")));
  StatusWriter writer(dir_.path());
  // Under umask 077 the target would be made 0600. The check below expects it readable by others.
  const mode_t old = umask(077);
  const bool ok = writer.Write(TwoSensors());
  umask(old);
  ASSERT_TRUE(ok) << writer.LastError().toStdString();
  // The content arrives at the link's target.
  EXPECT_EQ(Read(target), PrometheusText(TwoSensors()));
  // The link itself is not replaced by a plain file.
  EXPECT_TRUE(QFileInfo(Path("quorvin.prom")).isSymLink());
  EXPECT_TRUE(QFileInfo(target).permissions() & QFileDevice::ReadOther);
}

// Another user plants links at both names in a shared folder (mode 1777)
// before Quorvin starts: neither is followed, nothing lands beside their
// targets, and each file is named.
TEST_F(Writer, LinksPlantedByAnotherUserAreNotFollowed) {
  // Only root can change a link's owner with lchown.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  // Falls back to 65534 when there is no "nobody" entry.
  const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
  QTemporaryDir victim;
  const QString thesis = victim.filePath(QStringLiteral("thesis.txt"));
  const QString profile = victim.filePath(QStringLiteral(".profile"));
  // Two files in another folder, whose content and whose folder's listing must stay unchanged.
  for (const QString& file : {thesis, profile}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the victim's own\n");
  }
  // A world-writable folder with the sticky bit set, as the comment above describes.
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 01777), 0);
  // Each name of the writer's gets a link to one of those files.
  for (const auto& [target, name] : {std::pair{thesis, "quorvin.prom"}, {profile, "status.json"}}) {
    const QByteArray link = QFile::encodeName(Path(name));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), link.constData()), 0);
    // The link, not its target, is given to the other user. A gid of -1 leaves the group
    // unchanged.
    ASSERT_EQ(lchown(link.constData(), other, static_cast<gid_t>(-1)), 0);
  }
  StatusWriter writer(dir_.path());
  // Writing twice shows that a second attempt, with the links still in place, refuses again
  // instead of following them.
  for (int reading = 0; reading < 2; ++reading) EXPECT_FALSE(writer.Write(TwoSensors()));
  EXPECT_EQ(Read(thesis), "the victim's own\n");
  EXPECT_EQ(Read(profile), "the victim's own\n");
  // No file was made in the target folder, not even a temporary.
  EXPECT_EQ(QDir(victim.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{".profile", "thesis.txt"}));
  // The two names here are still the links.
  EXPECT_EQ(Entries(), (QStringList{"quorvin.prom", "status.json"}));
  // Both paths are named in LastError.
  EXPECT_TRUE(writer.LastError().contains(Path("status.json"))) << writer.LastError().toStdString();
  EXPECT_TRUE(writer.LastError().contains(Path("quorvin.prom")))
      << writer.LastError().toStdString();
}

}  // namespace
}  // namespace outputs
