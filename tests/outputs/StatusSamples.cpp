// status-samples DIR: writes the status files of each state the program can
// be in, each into a folder DIR/NAME of its own, for the real readers to check.
#include <QDir>
#include <cstdio>

#include "outputs/StatusFiles.h"

int main(int argc, char** argv) {
  // Any argument count other than one directory prints the usage and exits with 2, which is apart
  // from the 1 that a failed write gives.
  if (argc != 2) {
    std::fprintf(stderr, "usage: status-samples DIR\n");
    return 2;
  }
  using outputs::ModuleState;
  using outputs::Sensor;
  using outputs::SensorState;
  // A fixed time with its offset makes every run write the same files; later is the time each
  // sample's status carries and its own readings are applied at.
  const QDateTime start =
      QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00.000+01:00"), Qt::ISODateWithMs);
  const QDateTime later = start.addSecs(2);
  // The fields after limits have defaults, so a sample lists only as many as it needs, and alarms,
  // record error and program stay empty unless given.
  struct Sample {
    const char* name;
    ModuleState module;
    std::vector<Sensor> sensors;
    bool limits;
    std::vector<outputs::Alarm> alarms = {};
    QString recordError = {};
    std::optional<outputs::ProgramState> program = {};
  };
  const Sample samples[] = {
      {"up", ModuleState::Up, {{SensorState::Reading, 23.4}}, true},
      {"up-dual",
       ModuleState::Up,
       {{SensorState::Reading, -5.5}, {SensorState::Reading, 21}},
       true},
      {"up-held", ModuleState::Up, {{SensorState::Reading, 23.4}, {SensorState::Held, {}}}, true},
      {"up-open", ModuleState::Up, {{SensorState::Open, {}}}, true},
      {"lost", ModuleState::Lost, {{SensorState::NoReply, {}}}, true},
      {"demo", ModuleState::Demo, {}, false},
      {"not-responding", ModuleState::NotResponding, {{SensorState::NoReply, {}}}, false},
      {"stopped", ModuleState::Stopped, {{SensorState::Reading, 23.4}}, true},
      {"up-alarms",
       ModuleState::Up,
       {{SensorState::Reading, 23.4}},
       true,
       {{QStringLiteral("deviation"), 1, start.addSecs(-60), false},
        {QStringLiteral("lost"), std::nullopt, start.addSecs(-30), true}}},
      {"up-record-failing",
       ModuleState::Up,
       {{SensorState::Reading, 23.4}},
       true,
       {},
       QStringLiteral("The record cannot be written to /data/2026-03-01.csv: No space left on "
                      "device.")},
      {"up-program",
       ModuleState::Up,
       {{SensorState::Reading, 23.4}},
       true,
       {},
       {},
       outputs::ProgramState{QStringLiteral("cure"), false, 2, 4, 36.5, QString()}},
  };
  bool ok = true;
  for (const Sample& sample : samples) {
    outputs::Status s;
    s.module = sample.module;
    s.time = later;
    s.alarms = sample.alarms;
    s.recordError = sample.recordError;
    s.program = sample.program;
    // Samples with limits also get a first reading of 21 at start, two seconds before their own,
    // so their own sensors come as the second reading applied.
    if (sample.limits) {
      s.lowLimit = -40;
      s.highLimit = 120;
      s.setPoint = 20;
      outputs::ApplyReading(s, start, {{SensorState::Reading, 21}});
    }
    // With no sensors, as in demo, no reading is applied at later, and s keeps only what was set
    // above.
    if (!sample.sensors.empty()) outputs::ApplyReading(s, later, sample.sensors);
    const QString folder =
        QDir(QString::fromLocal8Bit(argv[1])).filePath(QString::fromLatin1(sample.name));
    // Each sample's writer gets a folder of its own, DIR joined with the sample's name, such as
    // DIR/up-dual.
    outputs::StatusWriter writer(folder);
    // A failed write is reported and remembered, but the loop goes on to write every other sample,
    // and the exit code is 1 if any write failed.
    if (!writer.Write(s)) {
      std::fprintf(stderr, "status-samples: %s\n", qPrintable(writer.LastError()));
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
