// What the control socket's server hears of the module: every event that
// may change the status (for its watchers), sensor 1's readings, the
// module lost, and each set point sent with the asker that asked for it
// (for its waits). A listener on the controller and on the alarm engine,
// added after the status files' writer so that the status it hands on is
// the one just written.
//
// Everything runs on the window thread.
#ifndef QUORVIN_SESSION_SOCKETFEED_H
#define QUORVIN_SESSION_SOCKETFEED_H

#include "alarms/AlarmTypes.h"
#include "controller/Events.h"
#include "controlsocket/Server.h"

namespace session {

class SocketFeed final : public controller::ControllerListener, public alarms::AlarmListener {
 public:
  // `server` must outlive the feed.
  explicit SocketFeed(controlsocket::Server& server) : server_(server) {}

  void OnReading(const controller::SensorReading& reading) override;
  void OnReadingsEnd(controller::ReadingPurpose purpose, int64_t wallMs) override;
  void OnLimits(const controller::ModuleLimits& limits, int64_t wallMs) override;
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;
  void OnModuleLost(int64_t wallMs) override;
  void OnModuleBack(int64_t wallMs) override;
  void OnDemoMode(int64_t wallMs) override;
  void OnNotResponding(int64_t wallMs) override;
  void OnStopped(int64_t wallMs) override;
  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

 private:
  controlsocket::Server& server_;
};

}  // namespace session

#endif
