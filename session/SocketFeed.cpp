#include "session/SocketFeed.h"

#include "record/RecordFormat.h"

namespace session {

void SocketFeed::OnReading(const controller::SensorReading& reading) {
  if (reading.sensor != 1) return;
  server_.Sensor1Reading(reading.state == controller::SensorReading::Reading ? reading.celsius
                                                                             : std::nullopt);
}

void SocketFeed::OnReadingsEnd(controller::ReadingPurpose /*purpose*/, int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnLimits(const controller::ModuleLimits& /*limits*/, int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnSetPoint(double celsius, bool written, int64_t /*wallMs*/,
                            const controller::SetAsker& asker) {
  // The start-up's set point (the one kept) is asked for by nobody: as
  // the record, the window's.
  server_.SetPointSent(celsius, written,
                       asker.source.isEmpty() ? QString(record::kSourceWindow) : asker.source);
  server_.StatusChanged();
}

void SocketFeed::OnModuleLost(int64_t /*wallMs*/) {
  server_.ModuleLost();
  server_.StatusChanged();
}

void SocketFeed::OnModuleBack(int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnDemoMode(int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnNotResponding(int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnStopped(int64_t /*wallMs*/) {
  server_.StatusChanged();
}

void SocketFeed::OnAlarmEvent(const alarms::AlarmEvent& /*event*/) {
  server_.StatusChanged();
}

}  // namespace session
