// What the alarms hear of the module: the controller's readings, set
// points, and the module lost and back, as the alarm engine takes them.
// A reply that was not whole, or nothing at all, counts for the "module
// lost" alarm only; an open sensor is a whole reply without a value. Every
// set point that goes out after the start-up's comes from the Set command,
// so each one also counts as the operator pressing Set. The end of each
// reading lets time pass for the engine, so that a lost module is told at
// a refresh even where no timer runs.
#ifndef QUORVIN_ALARMS_ALARMFEED_H
#define QUORVIN_ALARMS_ALARMFEED_H

#include "alarms/AlarmEngine.h"
#include "controller/Events.h"

namespace alarms {

class AlarmFeed : public controller::ControllerListener {
 public:
  // The engine must outlive the feed.
  explicit AlarmFeed(alarms::AlarmEngine& engine) : engine_(engine) {}

  void OnReading(const controller::SensorReading& reading) override;
  void OnReadingsEnd(controller::ReadingPurpose purpose, int64_t wallMs) override;
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;
  void OnModuleLost(int64_t wallMs) override;
  void OnModuleBack(int64_t wallMs) override;

 private:
  alarms::AlarmEngine& engine_;
};

}  // namespace alarms

#endif
