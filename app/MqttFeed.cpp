/*
 * Publishes a temperature module's state, sensor readings, set point and alarms to MQTT, and turns
 * incoming set commands into Sets through a shared SetPath. Controller and alarm callbacks mostly
 * end in PublishState, which always sends the status object but sends the set point and alarms
 * only when they change. Sensor topics are cleared with empty payloads, tracked per sensor by
 * sensor_ and sensorSent_, so that a stale number is never left standing. Commands queue in
 * waiting_, keeping only the newest, and run one at a time through RunWaiting. The shared alive_
 * token makes late callbacks do nothing once the feed is destroyed.
 */
#include "app/MqttFeed.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "controller/Protocol.h"

namespace app {
namespace {

// How soon a command waiting for another asker's Set looks again.
constexpr uint32_t kBusyRetryMs = 250;

QByteArray Compact(const QJsonValue& value) {
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

}  // namespace

// Client callbacks hold a weak copy of alive_, so a command that arrives after destruction is
// dropped instead of touching a freed object.
MqttFeed::MqttFeed(Inputs inputs, SetPath& sets, platform::MessageLoop& loop)
    : in_(std::move(inputs)), sets_(sets), loop_(loop), topics_(in_.settings.prefix) {
  mqtt::ClientOptions options;
  options.settings = in_.settings;
  options.password = in_.password;
  options.willTopic = topics_.availability;
  options.commandTopic = topics_.setCommand;
  options.log = in_.log;
  std::weak_ptr<bool> alive = alive_;
  options.onCommand = [this, alive](const QByteArray& payload) {
    if (alive.lock()) OnCommand(payload);
  };
  client_ = std::make_unique<mqtt::Client>(std::move(options));
}

// alive_ is reset first, so any callback still pending sees the feed as gone before the timer and
// client are stopped.
MqttFeed::~MqttFeed() {
  alive_.reset();
  if (retry_ != 0) loop_.StopTimer(retry_);
  client_->Stop();
}

void MqttFeed::Start() {
  const mqtt::Settings& s = in_.settings;
  if (s.discovery) {
    client_->Publish(mqtt::AnsweringDiscovery(s.discoveryPrefix, topics_, in_.device));
    client_->Publish(mqtt::SensorDiscovery(s.discoveryPrefix, topics_, in_.device, 1));
  }
  // Whatever an earlier run left retained (killed, it could not clear
  // them) is no reading of this one.
  for (int sensor = 1; sensor <= 2; ++sensor) {
    // Marking a sensor as sent with an empty value means it counts as cleared, so later clears
    // skip it until a real reading arrives.
    sensorSent_[sensor - 1] = true;
    Put(topics_.Sensor(sensor), {});
  }
  PublishState();
  client_->Start();
}

void MqttFeed::Put(const QByteArray& topic, const QByteArray& payload, bool retain) {
  client_->Publish({topic, payload, retain});
}

// The first call publishes all three topics. After that, the set point and alarms are published
// only when their compact text differs from the last one. A set point that is not a number
// publishes an empty payload.
void MqttFeed::PublishState() {
  const QJsonObject status = in_.status();
  Put(topics_.state, Compact(status));
  const QJsonValue setPoint = status.value(QStringLiteral("set_point_celsius"));
  const QByteArray setPointText =
      setPoint.isDouble() ? mqtt::SensorPayload(setPoint.toDouble()) : QByteArray();
  if (!stateSent_ || setPointText != setPoint_) Put(topics_.setPoint, setPointText);
  setPoint_ = setPointText;
  const QByteArray alarms = Compact(status.value(QStringLiteral("alarms")).toArray());
  if (!stateSent_ || alarms != alarms_) Put(topics_.alarms, alarms);
  alarms_ = alarms;
  stateSent_ = true;
}

// A sensor already cleared is skipped. The second sensor is also skipped when it was never
// announced and nothing was ever sent for it.
void MqttFeed::ClearSensors() {
  for (int i = 0; i < 2; ++i) {
    if (sensorSent_[i] && sensor_[i].isEmpty()) continue;
    if (i == 1 && !secondSensor_ && !sensorSent_[i]) continue;
    sensor_[i].clear();
    sensorSent_[i] = true;
    Put(topics_.Sensor(i + 1), {});
  }
}

void MqttFeed::OnSecondSensor() {
  secondSensor_ = true;
  if (in_.settings.discovery)
    client_->Publish(mqtt::SensorDiscovery(in_.settings.discoveryPrefix, topics_, in_.device, 2));
}

void MqttFeed::OnReading(const controller::SensorReading& reading) {
  // Sensor numbers outside 1 and 2 are ignored, so index i is always 0 or 1.
  if (reading.sensor < 1 || reading.sensor > 2) return;
  const int i = reading.sensor - 1;
  // A reading that is not whole clears the retained value at once, and
  // only once: nobody may take the last number for a live one.
  const QByteArray payload = reading.state == controller::SensorReading::Reading
                                 ? mqtt::SensorPayload(reading.celsius)
                                 : QByteArray();
  // A second non-reading in a row publishes nothing, because the topic is already empty.
  if (payload.isEmpty() && sensorSent_[i] && sensor_[i].isEmpty()) return;
  sensor_[i] = payload;
  sensorSent_[i] = true;
  Put(topics_.Sensor(reading.sensor), payload);
}

void MqttFeed::OnReadingsEnd(controller::ReadingPurpose, int64_t) {
  PublishState();
}

void MqttFeed::OnLimits(const controller::ModuleLimits& limits, int64_t) {
  const mqtt::Settings& s = in_.settings;
  if (s.discovery && s.allowSet) {
    // Without a lower limit of its own, the lowest a lower limit can be.
    const double low = limits.low.value_or(controller::protocol::kLowestValidLowLimit / 10.0);
    client_->Publish(
        mqtt::SetPointDiscovery(s.discoveryPrefix, topics_, in_.device, low, limits.high));
  }
  PublishState();
}

void MqttFeed::OnSetPoint(double, bool, int64_t) {
  PublishState();
}
void MqttFeed::OnModuleLost(int64_t) {
  PublishState();
}
void MqttFeed::OnModuleBack(int64_t) {
  PublishState();
}
void MqttFeed::OnDemoMode(int64_t) {
  ClearSensors();
  PublishState();
}
void MqttFeed::OnNotResponding(int64_t) {
  ClearSensors();
  PublishState();
}
void MqttFeed::OnStopped(int64_t) {
  ClearSensors();
  PublishState();
}
void MqttFeed::OnAlarmEvent(const alarms::AlarmEvent&) {
  PublishState();
}

// A command is answered on the outcome topic in three cases: when it is refused while being read,
// when allow_set is off, or later when its Set finishes.
void MqttFeed::OnCommand(const QByteArray& payload) {
  const mqtt::CommandText command = mqtt::ReadCommand(payload);
  if (!command.refusal.isEmpty()) {
    Outcome(command.shown, {controlsocket::SetReply::Refused, 0.0, command.refusal});
    return;
  }
  const QString text = command.text;
  if (!in_.settings.allowSet) {
    controlsocket::SetReply refused{
        controlsocket::SetReply::Refused, 0.0,
        QStringLiteral("Set points from MQTT are off (allow_set in [mqtt]).")};
    Outcome(text, refused);
    return;
  }
  // A slider sends many: only the newest waiting command runs.
  if (waiting_) {
    // The command that is displaced gets a non-retained "replaced" outcome, so each command
    // receives exactly one answer.
    Put(topics_.setOutcome,
        mqtt::OutcomePayload(*waiting_, QStringLiteral("replaced"), std::nullopt,
                             QStringLiteral("A newer command came before this one ran.")),
        false);
  }
  waiting_ = text;
  RunWaiting();
}

void MqttFeed::RunWaiting() {
  // Nothing runs while a Set of this feed's own is still pending. The reply callback clears
  // running_ and calls this again.
  if (!waiting_ || running_) return;
  if (sets_.Available() && sets_.Busy()) {
    // Another asker's Set (the window's, the socket's) runs: look again soon.
    if (retry_ == 0) {
      std::weak_ptr<bool> alive = alive_;
      retry_ = loop_.StartTimer(kBusyRetryMs, [this, alive] {
        if (!alive.lock()) return;
        retry_ = 0;
        RunWaiting();
      });
    }
    return;
  }
  // waiting_ is emptied before the request, so a command arriving during the Set becomes the next
  // one to wait.
  const QString text = *waiting_;
  waiting_.reset();
  running_ = true;
  std::weak_ptr<bool> alive = alive_;
  sets_.Request(text, QStringLiteral("mqtt"),
                [this, alive, text](const controlsocket::SetReply& reply) {
                  if (!alive.lock()) return;
                  running_ = false;
                  Outcome(text, reply);
                  RunWaiting();
                });
}

// Sent and NotReached carry the reply's temperature. Refused carries none, so its payload has no
// value.
void MqttFeed::Outcome(const QString& command, const controlsocket::SetReply& reply) {
  QString word;
  std::optional<double> celsius;
  switch (reply.kind) {
    case controlsocket::SetReply::Sent:
      word = QStringLiteral("sent");
      celsius = reply.celsius;
      break;
    case controlsocket::SetReply::Refused:
      word = QStringLiteral("refused");
      break;
    case controlsocket::SetReply::NotReached:
      word = QStringLiteral("not_reached");
      celsius = reply.celsius;
      break;
  }
  Put(topics_.setOutcome, mqtt::OutcomePayload(command, word, celsius, reply.why), false);
}

}  // namespace app
