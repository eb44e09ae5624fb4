/*
 * Turns the controller's events into record rows. Readings gathered by OnReading wait in readings_
 * until OnReadingsEnd writes them as one Start, Refresh or Set row; the waiting row then starts
 * empty again. Every row written carries the last set point written and the last limits received.
 * A lost or back event waits in pendingEvent_ until the next row written without its own event.
 * Note, program, output and alarm rows carry no readings.
 */
#include "outputs/Recorder.h"

#include "outputs/ReadingState.h"
#include "platform/MessageLoop.h"

namespace outputs {

namespace {

// Gives an empty word for a value outside the enum.
QString EventWordOf(alarms::EventType type) {
  switch (type) {
    case alarms::EventType::Raise:
      return record::kEventAlarmRaise;
    case alarms::EventType::Clear:
      return record::kEventAlarmClear;
    case alarms::EventType::Acknowledge:
      return record::kEventAlarmAcknowledge;
  }
  return QString();
}

}  // namespace

Recorder::Recorder(record::RecordWriter& writer) : writer_(writer) {}

void Recorder::Started() {
  Write(record::Kind::Start);
}

void Recorder::Settings(record::Row& row) const {
  row.setPoint = setPoint_;
  if (limits_) {
    row.lowLimit = limits_->low;
    row.highLimit = limits_->high;
  }
}

// An empty `event` takes the pending lost or back event and clears it. A given `event` leaves the
// pending one for a later row.
void Recorder::Write(record::Kind kind, QString event, QString source) {
  record::Row row = readings_;
  readings_ = record::Row();
  row.kind = kind;
  row.source = std::move(source);
  // The program and its step go only onto a Set row that has a source, and only while the asker
  // names a program.
  if (kind == record::Kind::Set && !row.source.isEmpty() && !asker_.program.isEmpty()) {
    row.program = asker_.program;
    row.programStep = asker_.step;
  }
  Settings(row);
  row.event = event.isEmpty() ? pendingEvent_ : event;
  if (event.isEmpty()) pendingEvent_.clear();
  writer_.Append(row);
}

void Recorder::OnReading(const controller::SensorReading& reading) {
  // Sensors are numbered from 1: sensor 1 fills sensors[0]. A number of 0 or past the row's cells
  // would fall outside the array.
  record::SensorCell& cell = readings_.sensors[reading.sensor - 1];
  cell.state = StateOfReading(reading.state);
  cell.celsius = reading.celsius;
}

void Recorder::OnReadingsEnd(controller::ReadingPurpose purpose, int64_t /*wallMs*/) {
  // The start-up sends its set point after its first reading and the
  // limits, with no reading between; any other reading ends that chance.
  startUpSend_ = purpose == controller::ReadingPurpose::StartUp;
  switch (purpose) {
    case controller::ReadingPurpose::StartUp:
      Write(record::Kind::Start);
      break;
    case controller::ReadingPurpose::Refresh:
      Write(record::Kind::Refresh);
      break;
    case controller::ReadingPurpose::SetCommand:
      Write(record::Kind::Set, QString(), SourceOf(asker_));
      break;
  }
}

// An asker with no source is counted as the window.
QString Recorder::SourceOf(const controller::SetAsker& asker) {
  return asker.source.isEmpty() ? QString(record::kSourceWindow) : asker.source;
}

// Returns the reason NoteRefusal gives, with nothing written, or an empty string once the row is
// appended. `written`, when given, gets the note as NoteText formed it.
QString Recorder::Note(const QString& text, const QString& source, QString* written) {
  if (QString why = record::NoteRefusal(text); !why.isEmpty()) return why;
  record::Row row;
  row.kind = record::Kind::Note;
  Settings(row);
  row.source = source;
  row.note = record::NoteText(text);
  if (written) *written = row.note;
  writer_.Append(row);
  return QString();
}

void Recorder::ProgramRow(const QString& event, const QString& program, std::optional<int> step,
                          const QString& text, const QString& source) {
  record::Row row;
  row.kind = record::Kind::Program;
  Settings(row);
  row.event = event;
  row.source = source;
  row.program = program;
  row.programStep = step;
  row.note = text.isEmpty() ? QString() : record::NoteText(text);
  writer_.Append(row);
}

void Recorder::OutputRow(const QString& kind, const QString& event, const QString& text) {
  record::Row row;
  row.kind = record::Kind::Other;
  row.kindText = kind;
  Settings(row);
  row.event = event;
  row.note = record::NoteText(text);
  writer_.Append(row);
}

void Recorder::OnLimits(const controller::ModuleLimits& limits, int64_t /*wallMs*/) {
  limits_ = limits;
}

void Recorder::OnSetPoint(double celsius, bool written, int64_t /*wallMs*/,
                          const controller::SetAsker& asker) {
  // A set point that was not reached leaves setPoint_ unchanged, so that row still shows the
  // earlier one.
  if (written) setPoint_ = celsius;
  asker_ = asker;
  // The set point sent right after the start-up's readings has no source. startUpSend_ is cleared
  // so that any later set point has one.
  const QString source = startUpSend_ ? QString() : SourceOf(asker);
  startUpSend_ = false;
  Write(record::Kind::Set, QString(written ? record::kEventSetSent : record::kEventSetNotReached),
        source);
}

void Recorder::OnModuleLost(int64_t /*wallMs*/) {
  pendingEvent_ = record::kEventLost;
}

void Recorder::OnModuleBack(int64_t /*wallMs*/) {
  pendingEvent_ = record::kEventBack;
}

void Recorder::OnDemoMode(int64_t /*wallMs*/) {
  Write(record::Kind::Start, QString(record::kEventDemo));
}

void Recorder::OnNotResponding(int64_t /*wallMs*/) {
  Write(record::Kind::Start, QString(record::kEventNotResponding));
}

void Recorder::OnStopped(int64_t /*wallMs*/) {
  Write(record::Kind::Stop);
}

void Recorder::OnAlarmEvent(const alarms::AlarmEvent& event) {
  record::Row row;
  row.kind = record::Kind::Alarm;
  Settings(row);
  row.event = EventWordOf(event.type);
  row.alarmKind = alarms::KindWord(event.kind);
  if (event.sensor != alarms::kNoSensor) row.alarmSensor = event.sensor;
  row.source = event.source;
  // Written at the event's own time, event.timeMs, through AppendAt.
  writer_.AppendAt(row, event.timeMs);
}

}  // namespace outputs
