// The program's side of MQTT (docs/mqtt.md): a listener on the controller
// and on the alarm engine that publishes each reading, set point, change of
// the module's state and alarm event through the broker's client
// (mqtt/Client.h) as it happens, and the set points that come from the
// broker, handed to the module's Set queue (session/SetQueue.h) as the asker
// "mqtt".
//
// Only the copy that holds its module and writes its status files runs
// one: `state` is the status files' object, and a second copy would knock
// the first's client off the broker. Everything here runs on the window
// thread; nothing waits for the broker.
#ifndef QUORVIN_SESSION_MQTTFEED_H
#define QUORVIN_SESSION_MQTTFEED_H

#include <QJsonObject>
#include <functional>
#include <memory>
#include <optional>

#include "alarms/AlarmTypes.h"
#include "controller/Events.h"
#include "mqtt/Client.h"
#include "mqtt/Settings.h"
#include "mqtt/Topics.h"
#include "platform/MessageLoop.h"
#include "session/SetQueue.h"

namespace session {

class MqttFeed : public controller::ControllerListener, public alarms::AlarmListener {
 public:
  struct Inputs {
    mqtt::Settings settings;
    QByteArray password;
    mqtt::Device device;                  // for Home Assistant's discovery
    std::function<QJsonObject()> status;  // the status files' object as last written
    std::function<void(const QString&)> log;
  };
  // `sets` and `loop` must outlive the feed.
  MqttFeed(Inputs inputs, SetQueue& sets, platform::MessageLoop& loop);
  // Stops the client: "offline", then the disconnect, in a bounded time.
  ~MqttFeed() override;
  MqttFeed(const MqttFeed&) = delete;
  MqttFeed& operator=(const MqttFeed&) = delete;

  // Queues the first state (and the discovery messages) and starts the
  // client. Call once, after the status files' first write.
  void Start();

  void OnSecondSensor() override;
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
  void Put(const QByteArray& topic, const QByteArray& payload, bool retain = true);
  void PublishState();
  void ClearSensors();
  void OnCommand(const QByteArray& payload);
  void Outcome(const QString& command, const panel::SetOutcome& outcome);
  // One command's outcome: as it happens, and retained as the last one.
  void PutOutcome(const QString& command, const QString& word, std::optional<double> celsius,
                  const QString& why);

  Inputs in_;
  SetQueue& sets_;
  platform::MessageLoop& loop_;
  mqtt::Topics topics_;
  std::unique_ptr<mqtt::Client> client_;
  QByteArray sensor_[2];     // each sensor's payload last published
  bool sensorSent_[2] = {};  // whether one was published at all
  QByteArray setPoint_, alarms_;
  bool stateSent_ = false;
  bool secondSensor_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session

#endif
