/*
 * Turns the run's events into record rows. OnReading gathers each sensor's state and value into a
 * pending row, and the end of each round of readings writes that row with the kind its purpose
 * gives. The limits and the last set point that reached the module are kept and stamped on every
 * row. A lost or back event is held until the next row that has no event of its own. Alarm rows
 * carry no readings and are written at the alarm's own time.
 */
#include "app/Recorder.h"

#include "platform/Clock.h"

int64_t RecordClock::NowUtcMs() {
  return clock_.WallTimeMs();
}

int64_t RecordClock::SteadyMs() {
  // The tick count wraps after 2^32 ms; the steady time goes on.
  const uint32_t tick = clock_.TickCount();
  // Unsigned subtraction spans the wrap: from a last tick of 0xFFFFFFF0 to a tick of 0x10 it adds
  // 0x20, which is 32 ms. The first call adds nothing.
  if (started_) steady_ += static_cast<uint32_t>(tick - lastTick_);
  started_ = true;
  lastTick_ = tick;
  return steady_;
}

namespace {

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

record::SensorState StateOf(SensorReading::State state) {
  switch (state) {
    case SensorReading::Reading:
      return record::SensorState::Reading;
    case SensorReading::Held:
      return record::SensorState::Held;
    case SensorReading::NoReply:
      return record::SensorState::NoReply;
    case SensorReading::Open:
      return record::SensorState::Open;
  }
  return record::SensorState::None;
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

void Recorder::Write(record::Kind kind, QString event) {
  // The row takes the readings gathered so far, and the next row starts empty.
  record::Row row = readings_;
  readings_ = record::Row();
  row.kind = kind;
  Settings(row);
  // An event given here wins, and any pending event is then kept for a later row.
  row.event = event.isEmpty() ? pendingEvent_ : event;
  if (event.isEmpty()) pendingEvent_.clear();
  writer_.Append(row);
}

void Recorder::OnReading(const SensorReading& reading) {
  // Sensors are numbered from 1, so sensor 1 fills cell 0.
  record::SensorCell& cell = readings_.sensors[reading.sensor - 1];
  cell.state = StateOf(reading.state);
  cell.celsius = reading.celsius;
}

void Recorder::OnReadingsEnd(ReadingPurpose purpose, int64_t /*wallMs*/) {
  switch (purpose) {
    case ReadingPurpose::StartUp:
      Write(record::Kind::Start);
      break;
    case ReadingPurpose::Refresh:
      Write(record::Kind::Refresh);
      break;
    case ReadingPurpose::SetCommand:
      Write(record::Kind::Set);
      break;
  }
}

void Recorder::OnLimits(const ModuleLimits& limits, int64_t /*wallMs*/) {
  limits_ = limits;
}

void Recorder::OnSetPoint(double celsius, bool reached, int64_t /*wallMs*/) {
  // Only a set point that reached the module becomes the one stamped on later rows, but a Set row
  // is written either way.
  if (reached) setPoint_ = celsius;
  Write(record::Kind::Set, QString(reached ? record::kEventSetSent : record::kEventSetNotReached));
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
  // With no sensor, the alarm sensor stays unset.
  if (event.sensor != alarms::kNoSensor) row.alarmSensor = event.sensor;
  writer_.AppendAt(row, event.timeMs);
}
