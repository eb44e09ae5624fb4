// What the alarms report: the kinds of alarm, the events an alarm goes
// through (raised, cleared, acknowledged), and the listener that receives
// them. Qt Core only; nothing here reads a clock or a file.
//
// Times are milliseconds since the Unix epoch (UTC) on the clock that
// stamped the controller's events; the engine only takes differences of
// them, and tests drive that clock by hand.
#ifndef QUORVIN_ALARMS_ALARMTYPES_H
#define QUORVIN_ALARMS_ALARMTYPES_H

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace alarms {

// The wall time now, in milliseconds since the Unix epoch, on the clock
// that stamps the events: how the alarms' outputs and dialog ask the time,
// so that tests can drive it.
using WallTime = std::function<int64_t()>;

enum class Kind {
  Deviation,       // a sensor outside the set point ± the band, after it was reached
  BandNotReached,  // the band not entered within a time after a set point went out
  LimitHigh,       // a sensor above the high alarm limit
  LimitLow,        // a sensor below the low alarm limit
  Lost,            // no whole reading from the module for a number of seconds
  SetNotReached,   // a set point that did not reach the module
  Back,            // the module came back after being lost: its set point should be sent again
  ProgramGuard,    // sensor 1 off a set-point program's plan by more than its guard
};

// The sensor of an alarm: 1 or 2, or kNoSensor for kinds about the module as a
// whole (Lost, SetNotReached, Back).
inline constexpr int kNoSensor = 0;

// The kind's word in files and in other programs' labels: "deviation",
// "band_not_reached", "limit_high", "limit_low", "lost", "set_not_reached",
// "back", "program_guard". These words are a contract (the record, status.json, the
// Prometheus label, the command's environment).
QString KindWord(Kind kind);
// The kind of a word KindWord gives; nothing for any other text.
std::optional<Kind> KindFromWord(const QString& word);
// Whether the kind is about one sensor (true) or the module (false).
bool IsSensorKind(Kind kind);
// Whether the alarm asks the operator to do something (Back: press Set)
// rather than tells of a state.
bool AsksForAction(Kind kind);

enum class EventType { Raise, Clear, Acknowledge };
// "raise", "clear", "acknowledge".
QString EventWord(EventType type);

struct AlarmEvent {
  EventType type = EventType::Raise;
  Kind kind = Kind::Deviation;
  int sensor = kNoSensor;
  int64_t timeMs = 0;
  // The reading that decided, in degrees Celsius, where one did (the value
  // kinds); the set point or limit it was measured against, where there is one.
  std::optional<double> celsius;
  std::optional<double> reference;
  // Who acknowledged or dismissed it ("window", "quorvinctl:USER", ...);
  // empty for what the readings and the clock decide.
  QString source;

  bool operator==(const AlarmEvent&) const = default;
};

// An alarm that is raised and has not cleared.
struct ActiveAlarm {
  Kind kind = Kind::Deviation;
  int sensor = kNoSensor;
  int64_t raisedMs = 0;
  bool acknowledged = false;
  std::optional<double> celsius;    // as in the raise event
  std::optional<double> reference;  // as in the raise event

  bool operator==(const ActiveAlarm&) const = default;
};

// Receives every event in the order the engine decided them. Called on the
// thread that fed the engine, from inside the call that fed it; a listener
// must not feed the engine from inside OnAlarmEvent.
class AlarmListener {
 public:
  virtual ~AlarmListener() = default;
  virtual void OnAlarmEvent(const AlarmEvent& event) = 0;
};

// A short title for the alarm, for a window title or a notification's
// summary: "Deviation on sensor 1", "Module lost", "Press Set: module back".
QString AlarmTitle(Kind kind, int sensor);
// One sentence on the event for a person, numbers with one decimal in the
// default locale's format, e.g. "Sensor 1 reads 21.4 °C; the set point is
// 20.0 °C." for a deviation, "Alarm cleared." ahead of it for a clear.
QString AlarmSentence(const AlarmEvent& event);

}  // namespace alarms

#endif
