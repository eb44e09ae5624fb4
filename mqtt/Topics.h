// The topics Quorvin publishes under its prefix, and what they carry
// (docs/mqtt.md is the contract):
//   PREFIX/availability       "online"; "offline" as the last will and at a clean stop
//   PREFIX/state              the status object, as status.json has it
//   PREFIX/sensor1, sensor2   the last whole reading, "." as the point; an
//                             empty payload (no retained value) while the
//                             sensor's reading is not whole
//   PREFIX/set_point          the last set point sent whole
//   PREFIX/alarms             the active alarms, as status.json's "alarms"
//   PREFIX/set_point/set      (subscribed) a set point as a person types it
//   PREFIX/set_point/outcome  (not retained) what became of each command
//   PREFIX/set_point/last_outcome  what became of the last command
// All but set and outcome are retained. Qt Core only.
#ifndef QUORVIN_MQTT_TOPICS_H
#define QUORVIN_MQTT_TOPICS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace mqtt {

// One message to the broker.
struct Message {
  QByteArray topic;
  QByteArray payload;
  bool retain = true;
};

struct Topics {
  explicit Topics(const QString& prefix);
  QByteArray availability, state, setPoint, alarms, setCommand, setOutcome, lastOutcome;
  QByteArray Sensor(int sensor) const;  // sensor 1 or 2

 private:
  QString prefix_;
};

// A sensor's payload: the value as the status file writes it, or empty
// (clears the retained value) when there is none.
QByteArray SensorPayload(std::optional<double> celsius);

// The outcome of one command from set_point/set, as one JSON object:
// {"command": TEXT, "outcome": "sent"|"refused"|"not_reached"|"replaced",
//  "celsius": N (sent and not_reached), "why": TEXT (all but sent),
//  "time": TEXT (when `time` is given: ISO 8601 with the UTC offset)}.
QByteArray OutcomePayload(const QString& command, const QString& outcome,
                          std::optional<double> celsius, const QString& why,
                          const QString& time = {});

// The longest command payload on set_point/set obeyed, in bytes: a set
// point's text is a few. A longer one is refused whole, never cut.
inline constexpr qsizetype kLongestCommandBytes = 64;

// What one command payload asks for: the set point's text (blanks around it
// taken off; the Set path's rule judges the rest), or why it is refused
// (longer than kLongestCommandBytes, or not UTF-8), nothing being sent.
// `shown` is the command as its outcome names it: the text, or a long
// payload's start followed by "…".
struct CommandText {
  QString text;
  QString refusal;  // empty: the text goes to the Set path
  QString shown;
};
CommandText ReadCommand(const QByteArray& payload);

// What Home Assistant's discovery needs to know of the module.
struct Device {
  QString nodeId;  // unique per host and module, [A-Za-z0-9_-] only
  QString name;    // for people
  QString model;
  QString manufacturer;
  QString swVersion;
};

// Home Assistant's discovery messages (retained), under
// DISCOVERY/<component>/<nodeId>/<object>/config:
//   a sensor per temperature sensor, the binary sensor "module answering"
//   (from state's "module"), the set point as a number (allow_set, once the
//   module's limits are known) or as a sensor that only shows it, and the
//   last command's outcome as a sensor with its reason among its
//   attributes.
// The temperatures and the set point are available while Quorvin is online
// and state's "module" is "up": a module lost, not answering, in demo mode
// or stopped shows as unavailable, whatever number was last retained, and
// an empty payload (no whole reading) is Home Assistant's None (unknown),
// never the number before it.
Message SensorDiscovery(const QString& discoveryPrefix, const Topics& topics, const Device& device,
                        int sensor);
Message AnsweringDiscovery(const QString& discoveryPrefix, const Topics& topics,
                           const Device& device);
Message SetPointDiscovery(const QString& discoveryPrefix, const Topics& topics,
                          const Device& device, double low, double high);
Message SetPointShownDiscovery(const QString& discoveryPrefix, const Topics& topics,
                               const Device& device);
Message OutcomeDiscovery(const QString& discoveryPrefix, const Topics& topics,
                         const Device& device);
// The empty retained message that takes the entity of `message` (one of
// the above) out of Home Assistant: the set point's other kind, when
// allow_set changed since the last run.
Message Removal(const Message& message);

}  // namespace mqtt

#endif
