/*
 * Builds the byte-string topic names Quorvin publishes under one prefix, the payloads for sensors
 * and set-point outcomes, the reading of incoming set-point commands, and Home Assistant's
 * discovery config messages. Topics encodes its fixed names once when constructed and keeps the
 * prefix so that Sensor can make a per-sensor name on demand. Each discovery function builds an
 * entity body, often starting from TemperatureEntity, and hands it to Config, which adds the
 * device block and forms the retained config topic. Removal turns any of these messages into the
 * empty retained one that deletes its entity.
 */
#include "mqtt/Topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include "platform/Texts.h"

namespace mqtt {
namespace {

// Joins with a single '/' and encodes as UTF-8, so the prefix must not end in '/': prefix
// "home/bath" and "state" give "home/bath/state".
QByteArray Under(const QString& prefix, const char* name) {
  return (prefix + u'/' + QLatin1String(name)).toUtf8();
}

// The one-element "identifiers" array holding nodeId is what groups every entity of a module under
// a single device.
QJsonObject DeviceObject(const Device& device) {
  return QJsonObject{{QStringLiteral("identifiers"), QJsonArray{device.nodeId}},
                     {QStringLiteral("name"), device.name},
                     {QStringLiteral("manufacturer"), device.manufacturer},
                     {QStringLiteral("model"), device.model},
                     {QStringLiteral("sw_version"), device.swVersion}};
}

// Available while Quorvin is online and the module answers.
QJsonArray ModuleAvailability(const Topics& topics) {
  // Two entries; with availability_mode "all", set by TemperatureEntity, an entity is available
  // only when both say so: the availability topic, and state's "module" field mapped to online
  // only when it is "up".
  return QJsonArray{
      QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(topics.availability)}},
      QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(topics.state)},
                  {QStringLiteral("value_template"),
                   QStringLiteral("{{ 'online' if value_json.module == 'up' else 'offline' }}")}}};
}

// An empty payload (no whole value) as Home Assistant's None: a numeric
// sensor ignores an empty payload and would keep showing the number before.
constexpr char kNoneWhenEmpty[] = "{{ value if value | length > 0 else None }}";

// The shared body of the temperature sensors and the set point; callers add component-specific
// keys to the returned object.
QJsonObject TemperatureEntity(const QString& name, const QString& uniqueId,
                              const QByteArray& stateTopic, const Topics& topics) {
  return QJsonObject{
      {QStringLiteral("name"), name},
      {QStringLiteral("unique_id"), uniqueId},
      {QStringLiteral("state_topic"), QString::fromUtf8(stateTopic)},
      {QStringLiteral("value_template"), QString::fromLatin1(kNoneWhenEmpty)},
      {QStringLiteral("device_class"), QStringLiteral("temperature")},
      {QStringLiteral("unit_of_measurement"), QStringLiteral("\u00b0C")},
      {QStringLiteral("availability"), ModuleAvailability(topics)},
      {QStringLiteral("availability_mode"), QStringLiteral("all")},
  };
}

// The body is taken by value, so adding "device" never changes the caller's object. Example:
// prefix "homeassistant", component "sensor", nodeId "host_bath", object "sensor1" give
// "homeassistant/sensor/host_bath/sensor1/config", retained.
Message Config(const QString& discoveryPrefix, const char* component, const Device& device,
               const QString& object, QJsonObject body) {
  body.insert(QStringLiteral("device"), DeviceObject(device));
  return {QStringLiteral("%1/%2/%3/%4/config")
              .arg(discoveryPrefix, QLatin1String(component), device.nodeId, object)
              .toUtf8(),
          QJsonDocument(body).toJson(QJsonDocument::Compact), true};
}

}  // namespace

// Every fixed topic is encoded here once; prefix_ is kept only for Sensor.
Topics::Topics(const QString& prefix)
    : availability(Under(prefix, "availability")),
      state(Under(prefix, "state")),
      setPoint(Under(prefix, "set_point")),
      alarms(Under(prefix, "alarms")),
      setCommand(Under(prefix, "set_point/set")),
      setOutcome(Under(prefix, "set_point/outcome")),
      lastOutcome(Under(prefix, "set_point/last_outcome")),
      prefix_(prefix) {}

// The number is not checked: 1 gives "PREFIX/sensor1".
QByteArray Topics::Sensor(int sensor) const {
  return (prefix_ + QStringLiteral("/sensor") + QString::number(sensor)).toUtf8();
}

// An empty array when there is no value, which as a retained payload clears the broker's last
// reading.
QByteArray SensorPayload(std::optional<double> celsius) {
  return celsius ? platform::NumberText(*celsius).toUtf8() : QByteArray();
}

CommandText ReadCommand(const QByteArray& payload) {
  CommandText command;
  // Stateless: a sequence cut at the end is an error, not held back.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The limit counts raw bytes, before any decoding.
  if (payload.size() > kLongestCommandBytes) {
    // Shown as far as it decodes whole: a character cut at the end is
    // left out rather than shown broken.
    QString start = decode(payload.left(kLongestCommandBytes));
    while (!start.isEmpty() && start.back() == QChar::ReplacementCharacter) start.chop(1);
    // U+2026, the ellipsis, marks the cut.
    command.shown = start + QChar(0x2026);
    command.refusal = QStringLiteral("The command is longer than %1 bytes: nothing was sent.")
                          .arg(kLongestCommandBytes);
    return command;
  }
  const QString text = decode(payload);
  // Set even when decoding fails, so a refused outcome can still name what arrived, with
  // replacement characters where bytes were bad.
  command.shown = text.trimmed();
  // text stays empty whenever refusal is set.
  if (decode.hasError()) {
    command.refusal = QStringLiteral("The command is not UTF-8 text: nothing was sent.");
    return command;
  }
  // Blanks around it are gone: " 21.5\n" gives "21.5". An empty payload gives empty text with no
  // refusal; the Set path judges it.
  command.text = command.shown;
  return command;
}

QByteArray OutcomePayload(const QString& command, const QString& outcome,
                          std::optional<double> celsius, const QString& why, const QString& time) {
  // Optional keys appear only when given: no celsius and empty why and time give
  // {"command":"x","outcome":"sent"}.
  QJsonObject o{{QStringLiteral("command"), command}, {QStringLiteral("outcome"), outcome}};
  if (celsius) o.insert(QStringLiteral("celsius"), *celsius);
  if (!why.isEmpty()) o.insert(QStringLiteral("why"), why);
  if (!time.isEmpty()) o.insert(QStringLiteral("time"), time);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Message SensorDiscovery(const QString& discoveryPrefix, const Topics& topics, const Device& device,
                        int sensor) {
  // Sensor 2 gets object "sensor2" and unique id nodeId + "_sensor2".
  const QString object = QStringLiteral("sensor%1").arg(sensor);
  QJsonObject body =
      TemperatureEntity(QStringLiteral("Sensor %1").arg(sensor), device.nodeId + u'_' + object,
                        topics.Sensor(sensor), topics);
  // Only the readings get a state class; the set point's bodies do not.
  body.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
  return Config(discoveryPrefix, "sensor", device, object, body);
}

Message AnsweringDiscovery(const QString& discoveryPrefix, const Topics& topics,
                           const Device& device) {
  // Uses just the availability topic, not the module check, so it stays available while the module
  // is down and can show OFF.
  return Config(discoveryPrefix, "binary_sensor", device, QStringLiteral("answering"),
                QJsonObject{
                    {QStringLiteral("name"), QStringLiteral("Module answering")},
                    {QStringLiteral("unique_id"), device.nodeId + QStringLiteral("_answering")},
                    {QStringLiteral("state_topic"), QString::fromUtf8(topics.state)},
                    {QStringLiteral("value_template"),
                     QStringLiteral("{{ 'ON' if value_json.module == 'up' else 'OFF' }}")},
                    {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                    {QStringLiteral("availability_topic"), QString::fromUtf8(topics.availability)},
                });
}

Message SetPointDiscovery(const QString& discoveryPrefix, const Topics& topics,
                          const Device& device, double low, double high) {
  // The number entity's range comes from the module's limits; step 0.1 in a typed box.
  QJsonObject body =
      TemperatureEntity(QStringLiteral("Set point"), device.nodeId + QStringLiteral("_set_point"),
                        topics.setPoint, topics);
  body.insert(QStringLiteral("command_topic"), QString::fromUtf8(topics.setCommand));
  body.insert(QStringLiteral("min"), low);
  body.insert(QStringLiteral("max"), high);
  body.insert(QStringLiteral("step"), 0.1);
  body.insert(QStringLiteral("mode"), QStringLiteral("box"));
  return Config(discoveryPrefix, "number", device, QStringLiteral("set_point"), body);
}

Message SetPointShownDiscovery(const QString& discoveryPrefix, const Topics& topics,
                               const Device& device) {
  // Same object id "set_point" as the number, but under "sensor", so it is another config topic;
  // its unique id ends "_set_point_shown" to differ from the number's.
  return Config(discoveryPrefix, "sensor", device, QStringLiteral("set_point"),
                TemperatureEntity(QStringLiteral("Set point"),
                                  device.nodeId + QStringLiteral("_set_point_shown"),
                                  topics.setPoint, topics));
}

Message OutcomeDiscovery(const QString& discoveryPrefix, const Topics& topics,
                         const Device& device) {
  // One topic serves both: "outcome" is the state and the whole object, with command, celsius, why
  // and time, becomes the attributes.
  const QString topic = QString::fromUtf8(topics.lastOutcome);
  return Config(
      discoveryPrefix, "sensor", device, QStringLiteral("set_point_outcome"),
      QJsonObject{
          {QStringLiteral("name"), QStringLiteral("Last set-point command")},
          {QStringLiteral("unique_id"), device.nodeId + QStringLiteral("_set_point_outcome")},
          {QStringLiteral("state_topic"), topic},
          {QStringLiteral("value_template"), QStringLiteral("{{ value_json.outcome }}")},
          {QStringLiteral("json_attributes_topic"), topic},
          {QStringLiteral("icon"), QStringLiteral("mdi:thermometer-check")},
          {QStringLiteral("availability_topic"), QString::fromUtf8(topics.availability)},
      });
}

// Same topic, empty payload, retained.
Message Removal(const Message& message) {
  return {message.topic, QByteArray(), true};
}

}  // namespace mqtt
