// The temperature controller module as the program sees it: its run state
// and the protocol routines over one device link, in one object. The front
// panel owns it (panel/FrontPanel.h); everything it shows or records
// reaches the listeners of controller/Events.h.
//
// The link carries one exchange at a time: each routine below that talks to
// the module is one exchange (the set-point command and each reading of the
// module included), and starting one while another runs raises
// ExchangeOverlap before anything is sent. Routines marked "waits" handle
// window messages while they wait, so other handlers (a timer tick, a
// click, a close) may run inside them. Everything runs on the window thread.
#ifndef QUORVIN_CONTROLLER_CONTROLLER_H
#define QUORVIN_CONTROLLER_CONTROLLER_H

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "controller/Events.h"

class DeviceLink;
struct ListedBridge;
namespace platform {
class Context;
}

namespace controller {

// Raised when an exchange is started while another is running: a fault in
// the caller, never sent to the module.
class ExchangeOverlap : public std::logic_error {
 public:
  ExchangeOverlap() : std::logic_error("an exchange was started while another was running") {}
};

// The serial number of the module's bridge.
inline constexpr char kModuleSerialNumber[] = "S9040401";

// Which bridge is the module. The default one is the bridge with the serial
// number kModuleSerialNumber, in a port no other module names; a named one
// is given by its USB port path, its serial number, or both.
struct ModuleAddress {
  QString name;    // empty: the default module
  QString serial;  // a named module's; ignored for the default one
  QString port;    // a named module's USB port path ("1-1.4"); empty: any
  // Ports that other modules' settings name: never opened.
  QStringList portsOfOthers;
  // Who holds the module's lock, when another program does: the module is
  // not opened, and the box names the holder. Empty: this program holds it.
  QString heldBy;
  // Tries the lock again while heldBy is set: empty when it is ours now,
  // else who holds it. Empty function: the lock is never tried again.
  std::function<QString()> takeLock;

  bool Named() const { return !name.isEmpty(); }
};

class Controller {
 public:
  // What the program knows of the module; set by the routines below (the
  // limits by TakeLimits, from ReadLowLimit and ReadHighLimit).
  struct RunState {
    bool demoMode = false;       // the module could not be opened; nothing is sent
    bool heatCoolModel = false;  // the first device's description names heat and cool
    bool dualSensor = false;     // a second sensor answered the probe
    bool lowLimitValid = false;  // the lower limit read at start-up applies
    double lowLimit = 0.0;       // degrees Celsius
    double highLimit = 0.0;      // degrees Celsius
    bool limitsRead = false;     // both limits have been read
    // Each sensor's last whole reading as its label showed it, which may
    // stand in once for a reply that is not whole; empty when there is none
    // to hold.
    std::array<QString, 2> held;
  };

  // Both must outlive the controller.
  Controller(DeviceLink& link, platform::Context& context);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  RunState& State() { return state_; }
  const RunState& State() const { return state_; }
  DeviceLink& Link() { return link_; }

  // Listeners are told in the order they were added; a listener must stay
  // until it is removed or the controller goes.
  void AddListener(ControllerListener* listener);
  void RemoveListener(ControllerListener* listener);

  // ---- connection (controller/Connection.cpp)

  // Lists the devices, tells the heat-and-cool model from the first
  // device's description, reports it as the caption, opens the module by
  // its serial number and sets up the port (9600 baud, 8 data bits, 1 stop
  // bit, no parity, no flow control, both queues purged, 200 ms time-outs).
  // When the open fails: demo mode, a plain box telling the operator, with
  // the cause and its remedy when the driver says which (no bridge with that
  // serial number; no permission, naming the port and its group; in use by
  // another program): this call waits in it until it is closed. Then the
  // demo caption. Runs once,
  // before anything else talks to the module; the statuses of every call
  // but the open are ignored.
  // The default module with no other module's port to keep off and at most
  // one bridge plugged in makes exactly those calls. Otherwise the bridges
  // are listed first (opening none): the module is the one bridge that
  // matches `address` outside the other modules' ports, opened by its port
  // (and serial number) so that only that port's bridge is ever taken back;
  // a named module's model and caption come from its own bridge. No bridge
  // that matches is "not found"; two that match open neither, and the box
  // says which ports they are in. A lock held elsewhere opens nothing and
  // names the holder.
  void Connect(const ModuleAddress& address = {});

  // ---- readings (controller/Readings.cpp)

  // Reads sensor 1, and sensor 2 as well when dualSensor is set, between
  // two purges; reports each sensor's reading, then the end of the
  // reading with `purpose`. Returns sensor 1's value of this read: the
  // temperature of a whole reply in degrees Celsius, kOpenSensorValue for an
  // open sensor, else kNoReadingValue. What each sensor's label shows:
  // Readings.h. Raises nothing of its own. Waits for each sensor's reply
  // (protocol::kReadingWaitMs) plus the read time-outs.
  double ReadSensors(ReadingPurpose purpose);
  // One sensor's query, judged and reported, without the purges around it:
  // ReadSensors runs it for each sensor. Waits.
  double ReadSensor(int sensor);
  // Sends sensor 2's query and, when protocol::kProbeAnswerBytes or more
  // have come within protocol::kProbeWaitMs, sets dualSensor and reports
  // the second sensor; otherwise clears dualSensor. The reply is purged
  // unread. Waits.
  void ProbeSecondSensor();

  // ---- limits (controller/Limits.cpp)

  // The lower limit ("*R01") in tenths of a degree, negative when the
  // reply's sign mark is "A"; the upper limit ("*R02") in tenths, never
  // negative. Both poll until the reply has come (at most
  // protocol::kLimitPollGiveUpMs) and leave the queues purged. Both raise
  // platform::EConvertError when the reply's digits are not hexadecimal and
  // platform::Exception when no reply came in time; then the queues are
  // left as they are. Wait.
  int32_t ReadLowLimit();
  int32_t ReadHighLimit();
  // Puts both limits, as read in tenths, into the run state and reports
  // them: a lower limit under protocol::kLowestValidLowLimit does not
  // apply (lowLimitValid false, lowLimit 0.0). Sends nothing.
  void TakeLimits(int32_t lowTenths, int32_t highTenths);

  // ---- commands (controller/Commands.cpp)

  // Sends a set point in degrees: clamps it at highLimit, then sends
  // register 01 to channel 1, to channel 2 when dualSensor is set, and the
  // same for register 02 when lowLimitValid is set, each frame followed by
  // its poll and reply read; a receive purge ends the register-02 frames.
  // Every frame goes out whatever happened to the one before. Returns false
  // when a frame could not be written in full (the bridge is gone), true
  // otherwise, and reports it; the replies are not looked at, so true does
  // not mean that the module took the value. Waits up to about 0.7 s a
  // frame when nothing answers. The listeners hear `asker` with it.
  bool SendSetPoint(double setPoint, const SetAsker& asker = {});
  // Unless in demo mode, sends the stop frame to channel 1 and then channel
  // 2, protocol::kStopGapMs apart, between purges; then reports the stop.
  // Waits.
  void StopControl();
  // The module did not answer the start-up's first reading: reports it. It
  // is neither read nor set after this.
  void ReportNotResponding();

  // ---- exchanges (controller/Exchange.cpp)

  // Returns no earlier than `ms` milliseconds after the call, handling the
  // window's messages meanwhile (at least one pass), and blocks between
  // messages rather than spinning. Wait(0) returns at once and handles
  // nothing. Elapsed time is taken in unsigned 32-bit arithmetic, so a wait
  // across the wrap of the tick count ends on time.
  void Wait(uint32_t ms);
  // Whether an exchange is running now.
  bool ExchangeRunning() const { return exchangeRunning_; }
  // Called after every exchange that ends normally, with the link idle
  // again; whoever sequences the exchanges gives up the rest of a sequence
  // by raising from it. One hook at a time: a new one replaces the old, and
  // clearing with an owner that is no longer the hook's leaves it be.
  void SetBoundaryHook(const void* owner, std::function<void()> hook);
  void ClearBoundaryHook(const void* owner);

 private:
  class Exchange;

  // The box for a failed open with the driver's `status`: its first line
  // says what is wrong (the module not there, or there but not to be
  // opened, and why), the lines after it the remedy. A status that names no
  // cause gives the words for a module that is not there.
  QString NotOpenedText(uint32_t status, const QString& serial);
  // Connect's parts: the model and caption from a bridge's description;
  // demo mode with its box (waits in it); the bridges listed and the one
  // that is the module opened; the port set up once open.
  void ShowModel(const QString& description);
  void EnterDemoMode(const QString& box);
  static QString WhereText(const ModuleAddress& address);
  // The bridges that may be the module: its serial number (a named
  // module's, if it has one), in its port if it has one, and outside the
  // other modules' ports.
  static std::vector<const ListedBridge*> Matches(const std::vector<ListedBridge>& bridges,
                                                  const ModuleAddress& address);
  static QString TwinsText(const std::vector<const ListedBridge*>& matches,
                           const ModuleAddress& address);
  static QString NotFoundText(const ModuleAddress& address);
  void ConnectListed(const ModuleAddress& address);
  void SetUpPort();
  void Purge();
  uint32_t WriteFrame(std::string_view text);
  uint32_t WriteFrameToChannel2(uint32_t length);
  void LimitPoll();
  void TakeSetPointReply();
  QString LimitDigits() const;
  bool SendToChannel1(int registerNumber, double x);
  bool SendAgainToChannel2();
  void NoteSensorShown(const SensorReading& reading);
  void Tell(const std::function<void(ControllerListener&)>& event);
  int64_t WallMs() const;

  DeviceLink& link_;
  platform::Context& context_;
  RunState state_;
  std::vector<ControllerListener*> listeners_;
  bool exchangeRunning_ = false;
  const void* hookOwner_ = nullptr;
  std::function<void()> boundaryHook_;
  bool hadReading_ = false;  // sensor 1 has shown a whole reading
  bool lost_ = false;        // reported lost, not yet back
};

}  // namespace controller

#endif
