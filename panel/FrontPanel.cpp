#include "panel/FrontPanel.h"

#include "controller/Commands.h"
#include "controller/Readings.h"
#include "platform/SetPointText.h"
#include "platform/Texts.h"

namespace panel {

namespace {

constexpr QLatin1StringView kSetPointNotSent(
    "The set point did not reach the temperature controller. Check the USB "
    "connection and press Set again");
constexpr QLatin1StringView kNotResponding("USB OK; Temp controller not responding");

// The set-point text as the face shows it, with the locale's decimal
// separator.
platform::SetPointReading ReadFaceText(const QString& text) {
  return platform::ReadSetPoint(text, platform::LocaleDecimalSeparator());
}

}  // namespace

FrontPanel::FrontPanel(platform::Context& context, PanelFace& face,
                       controller::ModuleAddress address)
    : context_(context),
      face_(face),
      address_(std::move(address)),
      controller_(link_, context),
      // A Set asked for during the start-up runs after it only while a Set
      // can be asked for: never for a module that did not answer.
      gate_(controller_, context,
            {[this] {
               if (SetAvailable()) SetCommand();
             },
             [this] { controller_.StopControl(); }, [this] { Closed(); }, [this] { SetEnded(); }}),
      refreshTimer_(context),
      lookAgainTimer_(context) {
  lookAgainTimer_.OnTimer = [this] { LookAgain(); };
  refreshTimer_.SetInterval(kRefreshPeriodMs);
  refreshTimer_.OnTimer = [this] {
    gate_.Tick([this] { controller_.ReadSensors(controller::ReadingPurpose::Refresh); });
  };
  controller_.AddListener(this);
}

FrontPanel::~FrontPanel() {
  lookAgainTimer_.SetEnabled(false);
  refreshTimer_.SetEnabled(false);
  controller_.RemoveListener(this);
}

// ---------------------------------------------------------------- start-up

void FrontPanel::Start() {
  controller_.Connect(address_);
  if (controller_.State().demoMode) {
    setAvailable_ = false;
    face_.ShowSetAvailable(false);
    if (lookAgainMs_ != 0) {
      lookAgainTimer_.SetInterval(lookAgainMs_);
      lookAgainTimer_.SetEnabled(true);
    }
    return;
  }
  gate_.RunStartUp([this] { StartUp(); });
}

void FrontPanel::LookAgain() {
  if (gate_.Running() != LinkGate::Sequence::None) return;
  if (controller_.State().demoMode) {
    // A module another program holds is taken as soon as its lock is free;
    // its holder was said once, at the start.
    if (!address_.heldBy.isEmpty()) {
      if (!address_.takeLock) return;
      const QString holder = address_.takeLock();
      if (!holder.isEmpty()) return;
      address_.heldBy.clear();
    }
    // Nothing plugged in: nothing to say again. A bridge there that is not
    // ours (or will not open) goes through Connect's box once more.
    if (link_.CountDevices() != FT_OK || link_.DeviceCount() == 0) return;
    controller_.State() = controller::Controller::RunState{};
    controller_.Connect(address_);
    if (controller_.State().demoMode) return;
    lookAgainTimer_.SetEnabled(false);
    setAvailable_ = true;
    face_.ShowSetAvailable(true);
    gate_.RunStartUp([this] { StartUp(); });
    return;
  }
  if (notResponding_) gate_.RunStartUp([this] { StartUp(); });
}

void FrontPanel::StartUp() {
  if (!startUpText_) startUpText_ = face_.SetPointText();
  controller_.ProbeSecondSensor();
  // The first reading's value is its only sign of a module that does not
  // answer: no whole reply gives kNoReadingValue.
  const double reading = controller_.ReadSensors(controller::ReadingPurpose::StartUp);
  face_.Present();
  if (reading == controller::kNoReadingValue) {
    ReportNotResponding();
    return;
  }
  if (notResponding_) {
    // Answered at last: the set point the face held at the first start-up,
    // not the no-reading text it shows since.
    notResponding_ = false;
    lookAgainTimer_.SetEnabled(false);
    setAvailable_ = true;
    face_.ShowSetPoint(*startUpText_);
    face_.ShowSetAvailable(true);
  }
  ReadLimits();
  Pause(kStartUpPauseMs);
  // What the face holds when it goes out, the operator's typing during the
  // pauses included; not clamped here (SendSetPoint has its own bound).
  // Typing that is no set point gives way to the set point the start-up
  // began with; and when that is none either, nothing goes out.
  platform::SetPointReading typed = ReadFaceText(face_.SetPointText());
  if (!typed.celsius) {
    typed = ReadFaceText(*startUpText_);
    if (typed.celsius) face_.ShowSetPoint(*startUpText_);
  }
  if (typed.celsius) controller_.SendSetPoint(*typed.celsius);
  refreshTimer_.SetEnabled(true);
}

void FrontPanel::ReportNotResponding() {
  const bool again = notResponding_;
  setAvailable_ = false;
  if (lookAgainMs_ != 0) {
    notResponding_ = true;
    lookAgainTimer_.SetInterval(lookAgainMs_);
    lookAgainTimer_.SetEnabled(true);
  }
  if (again) return;  // said at the first start-up
  controller_.ReportNotResponding();
  context_.boxes.ShowInformation(kNotResponding);
  gate_.Boundary();
  face_.ShowNotResponding();
}

void FrontPanel::ReadLimits() {
  Pause(kStartUpPauseMs);
  const int32_t low = controller_.ReadLowLimit();
  Pause(kStartUpPauseMs);
  const int32_t high = controller_.ReadHighLimit();
  controller_.TakeLimits(low, high);
}

void FrontPanel::Pause(uint32_t ms) {
  controller_.Wait(ms);
  gate_.Boundary();
}

// ---------------------------------------------------------------- Set command

void FrontPanel::RequestSet(SetRequest request, SetDone done) {
  if (done) waiting_.push_back(std::move(done));
  // Once the running command has read its request, a new one changes
  // nothing of it (the gate ignores the request, as it does the Set
  // button then): its asker hears that command's outcome.
  if (!requestRead_) request_ = std::move(request);
  gate_.RequestSet();
}

bool FrontPanel::ReplaceSet(std::optional<SetRequest> request) {
  if (requestRead_ || !SetAsked()) return false;
  request_ = std::move(request);
  return true;
}

void FrontPanel::SetCommand() {
  outcome_.reset();
  if (!request_) {
    // Withdrawn while it waited for the link: the refresh goes on.
    outcome_ = SetOutcome{SetOutcome::Withdrawn, 0.0,
                          QStringLiteral("The Set was withdrawn before it went out: nothing "
                                         "was sent.")};
    return;
  }
  refreshTimer_.SetEnabled(false);
  setRunning_ = true;
  face_.ShowSetAvailable(false);
  // Whatever happens below, the refresh and the Set command come back.
  struct Restore {
    FrontPanel* panel;
    ~Restore() {
      panel->setRunning_ = false;
      panel->request_.reset();
      panel->requestRead_ = false;
      panel->face_.ShowSetAvailable(true);
      panel->refreshTimer_.SetEnabled(true);
    }
  } restore{this};
  requestRead_ = false;

  Pause(kSetCommandPauseMs);
  // Read after the pause: what the operator typed during it counts, and an
  // asker may still take its request back or have it replaced.
  requestRead_ = true;
  if (!request_) {
    outcome_ = SetOutcome{SetOutcome::Withdrawn, 0.0,
                          QStringLiteral("The Set was withdrawn before it went out: nothing "
                                         "was sent.")};
    return;
  }
  const SetRequest request = *request_;
  // The window's own Set reads and shows its box; any other asker's brings
  // its text and touches the box only once its set point is out.
  const bool fromFace = !request.text;
  const QString text = fromFace ? face_.SetPointText() : *request.text;
  // Text that is not a set point is refused, never sent as a number it
  // does not write: the face gets the value last sent back.
  const platform::SetPointReading reading = ReadFaceText(text);
  if (!reading.celsius) {
    if (fromFace) face_.ShowSetPoint(lastSent_);
    outcome_ = SetOutcome{
        SetOutcome::Refused, 0.0,
        fromFace
            ? reading.why +
                  QStringLiteral(". Nothing was sent, and the box shows the set point last sent")
            : reading.why + QStringLiteral(". Nothing was sent.")};
    return;
  }
  // A start-up broken off before the limits leaves nothing to clamp
  // against: read them first rather than clamp every entry to 0.0.
  if (!controller_.State().limitsRead) ReadLimits();
  const controller::Controller::RunState& state = controller_.State();
  const double v = controller::ClampSetPoint(*reading.celsius, state.lowLimit, state.highLimit);
  // The face shows the tenths that go out, which the module then holds.
  const QString shown = platform::FormatFixed1(controller::SentSetPoint(v));
  if (fromFace) face_.ShowSetPoint(shown);
  const bool written = controller_.SendSetPoint(v, request.asker);
  controller_.ReadSensors(controller::ReadingPurpose::SetCommand);
  if (!fromFace) face_.ShowSetPoint(shown);
  outcome_ = written ? SetOutcome{SetOutcome::Sent, v, {}}
                     : SetOutcome{SetOutcome::NotReached, v, QString(kSetPointNotSent)};
}

void FrontPanel::SetEnded() {
  std::vector<SetDone> waiting = std::move(waiting_);
  waiting_.clear();
  const std::optional<SetOutcome> outcome = std::move(outcome_);
  outcome_.reset();
  if (!outcome) return;
  for (const SetDone& done : waiting) done(*outcome);
}

void FrontPanel::OnSetPoint(double celsius, bool written, int64_t /*wallMs*/,
                            const controller::SetAsker&) {
  if (written) lastSent_ = platform::FormatFixed1(celsius);
}

// ---------------------------------------------------------------- stop

bool FrontPanel::RequestClose() {
  return gate_.RequestClose();
}

void FrontPanel::Closed() {
  lookAgainTimer_.SetEnabled(false);
  refreshTimer_.SetEnabled(false);
  face_.Closed();
}

}  // namespace panel
