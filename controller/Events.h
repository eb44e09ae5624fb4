// What the controller reports as it works: each sensor's reading, the end
// of each reading of the module, the set-point limits read, each set point
// sent, the module lost and back, and what the window shows of the module. The window is one
// listener, the picture another; any other output (a record, a status
// file) is one more. Listeners are called on the window thread, inside the
// exchange that produced the event: they must not talk to the controller
// and should return at once (a listener that needs the link, or opens a
// box, waits until the link is free).
#ifndef QUORVIN_CONTROLLER_EVENTS_H
#define QUORVIN_CONTROLLER_EVENTS_H

#include <QString>
#include <cstdint>
#include <optional>

namespace controller {

// Which reading of the program a reading belongs to.
enum class ReadingPurpose { StartUp, Refresh, SetCommand };

// What one sensor's reading gave.
struct SensorReading {
  enum State {
    Reading,  // a whole reply with a temperature
    Held,     // a reply that was not whole; the last whole reading is shown once more
    NoReply,  // nothing whole: no byte, or not whole twice in a row (shows "+++.+")
    Open,     // a whole reply reporting an open sensor
  };
  int sensor;  // 1 or 2
  State state;
  std::optional<double> celsius;  // only with Reading: this read's value
  bool gotBytes;                  // whether the read brought any byte
  QString shown;                  // what the sensor's label shows now
  int64_t wallMs;                 // when it was read (the context clock's wall time)
};

// Who asked for a set point, carried with it from the request to every
// listener of the set point sent (the record names the asker in its rows).
struct SetAsker {
  // record/RecordFormat.h's sources: "quorvinctl:USER", "program:NAME",
  // "mqtt"; empty: the window (or, for the start-up's, nobody).
  QString source;
  QString program;          // a set-point program's name; empty: none
  std::optional<int> step;  // that program's step, from 1
};

// The module's set-point limits as the start-up (or a Set command after a
// start-up that broke off before them) read them, in degrees Celsius.
struct ModuleLimits {
  std::optional<double> low;  // none: the module's lower limit does not apply
  double high = 0.0;
};

class ControllerListener {
 public:
  virtual ~ControllerListener() = default;
  // The module's description (or the demo mode) for the window's caption.
  virtual void OnCaption(const QString& /*caption*/) {}
  // A second sensor answered the probe.
  virtual void OnSecondSensor() {}
  // One sensor was read.
  virtual void OnReading(const SensorReading& /*reading*/) {}
  // A reading of the module ended: sensor 1's, then sensor 2's when there
  // is one, have been reported.
  virtual void OnReadingsEnd(ReadingPurpose /*purpose*/, int64_t /*wallMs*/) {}
  // Both limits were read; they bound every set point from now on.
  virtual void OnLimits(const ModuleLimits& /*limits*/, int64_t /*wallMs*/) {}
  // A set point went to the module (the value its frames carry); `written`:
  // every one of its frames was written in full. Not a word on whether the
  // module's temperature reached it. `asker`: whoever asked for it.
  virtual void OnSetPoint(double /*celsius*/, bool /*written*/, int64_t /*wallMs*/,
                          const SetAsker& /*asker*/) {}
  // The module stopped giving readings after it had given one (sensor 1
  // shows "+++.+"), or a set point could not be written; and the next whole
  // reading after that.
  virtual void OnModuleLost(int64_t /*wallMs*/) {}
  virtual void OnModuleBack(int64_t /*wallMs*/) {}
  // No module could be opened: demo mode, nothing is read or sent.
  virtual void OnDemoMode(int64_t /*wallMs*/) {}
  // The module was opened but did not answer its first reading; it is
  // neither read nor set from then on.
  virtual void OnNotResponding(int64_t /*wallMs*/) {}
  // The stop frames went out (or, in demo mode, would have): the program
  // ends.
  virtual void OnStopped(int64_t /*wallMs*/) {}
};

}  // namespace controller

#endif
