#include "session/MqttFeed.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "controller/Protocol.h"
#include "platform/Texts.h"

namespace session {
namespace {

QByteArray Compact(const QJsonValue& value) {
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

}  // namespace

MqttFeed::MqttFeed(Inputs inputs, SetQueue& sets, platform::MessageLoop& loop)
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

MqttFeed::~MqttFeed() {
  alive_.reset();
  client_->Stop();
}

void MqttFeed::Start() {
  const mqtt::Settings& s = in_.settings;
  if (s.discovery) {
    client_->Publish(mqtt::AnsweringDiscovery(s.discoveryPrefix, topics_, in_.device));
    client_->Publish(mqtt::SensorDiscovery(s.discoveryPrefix, topics_, in_.device, 1));
    client_->Publish(mqtt::OutcomeDiscovery(s.discoveryPrefix, topics_, in_.device));
    // The set point shown alone without allow_set; the number (once the
    // limits are read) with it. The other kind, from a run with the other
    // setting, is taken away.
    const mqtt::Message shown =
        mqtt::SetPointShownDiscovery(s.discoveryPrefix, topics_, in_.device);
    if (s.allowSet) {
      client_->Publish(mqtt::Removal(shown));
    } else {
      client_->Publish(
          mqtt::Removal(mqtt::SetPointDiscovery(s.discoveryPrefix, topics_, in_.device, 0, 0)));
      client_->Publish(shown);
    }
  }
  // Whatever an earlier run left retained (killed, it could not clear
  // them) is no reading of this one.
  for (int sensor = 1; sensor <= 2; ++sensor) {
    sensorSent_[sensor - 1] = true;
    Put(topics_.Sensor(sensor), {});
  }
  PublishState();
  client_->Start();
}

void MqttFeed::Put(const QByteArray& topic, const QByteArray& payload, bool retain) {
  client_->Publish({topic, payload, retain});
}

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
  if (reading.sensor < 1 || reading.sensor > 2) return;
  const int i = reading.sensor - 1;
  // A reading that is not whole clears the retained value at once, and
  // only once: nobody may take the last number for a live one.
  const QByteArray payload = reading.state == controller::SensorReading::Reading
                                 ? mqtt::SensorPayload(reading.celsius)
                                 : QByteArray();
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

void MqttFeed::OnSetPoint(double, bool, int64_t, const controller::SetAsker&) {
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

void MqttFeed::OnCommand(const QByteArray& payload) {
  const mqtt::CommandText command = mqtt::ReadCommand(payload);
  if (!command.refusal.isEmpty()) {
    Outcome(command.shown, {panel::SetOutcome::Refused, 0.0, command.refusal});
    return;
  }
  const QString text = command.text;
  if (!in_.settings.allowSet) {
    Outcome(text, {panel::SetOutcome::Refused, 0.0,
                   QStringLiteral("Set points from MQTT are off (allow_set in [mqtt]).")});
    return;
  }
  // A slider sends many: the queue keeps only the newest of ours waiting.
  std::weak_ptr<bool> alive = alive_;
  sets_.Ask({text, {QStringLiteral("mqtt"), {}, {}}}, SetPolicy::Newest,
            [this, alive, text](const panel::SetOutcome& outcome) {
              if (alive.lock()) Outcome(text, outcome);
            });
}

void MqttFeed::Outcome(const QString& command, const panel::SetOutcome& outcome) {
  QString word;
  std::optional<double> celsius;
  switch (outcome.kind) {
    case panel::SetOutcome::Sent:
      word = QStringLiteral("sent");
      celsius = outcome.celsius;
      break;
    case panel::SetOutcome::Refused:
      word = QStringLiteral("refused");
      break;
    case panel::SetOutcome::NotReached:
      word = QStringLiteral("not_reached");
      celsius = outcome.celsius;
      break;
    case panel::SetOutcome::Withdrawn:
      // Only a newer command of ours takes a waiting one's place.
      PutOutcome(command, QStringLiteral("replaced"), std::nullopt,
                 QStringLiteral("A newer command came before this one ran."));
      return;
  }
  PutOutcome(command, word, celsius, outcome.why);
}

void MqttFeed::PutOutcome(const QString& command, const QString& word,
                          std::optional<double> celsius, const QString& why) {
  Put(topics_.setOutcome, mqtt::OutcomePayload(command, word, celsius, why), false);
  // The last one stays on the broker for whoever looks later (a refusal's
  // reason among them), with when it came.
  Put(topics_.lastOutcome, mqtt::OutcomePayload(command, word, celsius, why,
                                                platform::LocalTimeText(loop_.WallTimeMs())));
}

}  // namespace session
