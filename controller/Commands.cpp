#include "controller/Commands.h"

#include <cmath>
#include <string>

#include "controller/Controller.h"
#include "controller/Exchange.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"

namespace controller {

namespace {

// A double times ten is exact in extended precision (at most 57 significant
// bits). A set point typed with one decimal lies within about 1e-12 tenths
// of its whole number of tenths, while finer digits stay far more than this
// away from one, so they still truncate.
constexpr long double kTenthsTolerance = 1e-7L;

long double ExactTenths(double x) {
  const long double tenths = static_cast<long double>(x) * 10.0L;
  const long double nearest = std::nearbyint(tenths);
  return std::fabs(tenths - nearest) < kTenthsTolerance ? nearest : tenths;
}

// Tenths of the register's value: the set point's own tenths with the
// model's offset, or a fixed value.
long double RegisterTenths(double x, int registerNumber, bool heatCool) {
  const long double tenths = ExactTenths(x);
  if (registerNumber == 1) {
    const double threshold = heatCool ? 5.0 : 27.0;
    return x > threshold ? tenths : tenths - 50.0L;
  }
  if (heatCool) {
    if (x <= 5.0) return tenths;
    if (x <= 25.0) return tenths - 20.0L;
    return 100.0L;
  }
  return x <= 27.0 ? tenths : tenths + 50.0L;
}

}  // namespace

double SentSetPoint(double setPoint) {
  const double sent = static_cast<double>(std::trunc(ExactTenths(setPoint)) / 10.0L);
  // Tenths cut toward zero from just below it are the set point 0, not -0.
  return sent == 0.0 ? 0.0 : sent;
}

SetPointValue SetPointRegisterValue(double x, int registerNumber, bool heatCool) {
  const long double value = std::trunc(RegisterTenths(x, registerNumber, heatCool));
  const long double magnitude = std::fmin(std::fabs(value), 65535.0L);
  return {x < 0 || value < 0, static_cast<uint16_t>(magnitude)};
}

QString SetPointFrameText(int registerNumber, SetPointValue value) {
  return QStringLiteral("*P0%1%2%3")
      .arg(registerNumber)
      .arg(value.negative ? QStringLiteral("A0") : QStringLiteral("20"))
      .arg(value.magnitude, 4, 16, QChar(u'0'))
      .toUpper();
}

double ClampSetPoint(double setPoint, double low, double high) {
  const double raised = setPoint < low ? low : setPoint;
  return raised > high ? high : raised;
}

// Sends the frame in the out buffer again, to channel 2, and takes the
// reply. False when the driver wrote less than the whole frame.
bool Controller::SendAgainToChannel2() {
  const bool whole =
      WriteFrameToChannel2(protocol::kSetPointFrameLength) == protocol::kSetPointFrameLength;
  TakeSetPointReply();
  return whole;
}

// Sends a register's value to channel 1 and takes the reply. False when the
// driver wrote less than the whole frame.
bool Controller::SendToChannel1(int registerNumber, double x) {
  const QString text = SetPointFrameText(
      registerNumber, SetPointRegisterValue(x, registerNumber, state_.heatCoolModel));
  const bool whole = WriteFrame(text.toStdString()) == protocol::kSetPointFrameLength;
  TakeSetPointReply();
  return whole;
}

bool Controller::SendSetPoint(double setPoint, const SetAsker& asker) {
  Exchange exchange(*this);
  Purge();
  const double x = setPoint > state_.highLimit ? state_.highLimit : setPoint;

  // & rather than &&: a frame that failed does not keep the next one back.
  bool written = SendToChannel1(1, x);
  if (state_.dualSensor) written &= SendAgainToChannel2();
  if (state_.lowLimitValid) {
    written &= SendToChannel1(2, x);
    if (state_.dualSensor) written &= SendAgainToChannel2();
    link_.PurgeRx();
  }
  const int64_t at = WallMs();
  const double sent = SentSetPoint(x);
  Tell([&](ControllerListener& l) { l.OnSetPoint(sent, written, at, asker); });
  if (!written && !lost_) {
    lost_ = true;
    Tell([&](ControllerListener& l) { l.OnModuleLost(at); });
  }
  exchange.End();
  return written;
}

void Controller::StopControl() {
  if (state_.demoMode) {
    Tell([&](ControllerListener& l) { l.OnStopped(WallMs()); });
    return;
  }
  Exchange exchange(*this);
  Purge();
  WriteFrame("*Z02");
  Wait(protocol::kStopGapMs);
  WriteFrameToChannel2(protocol::kFrameLength);
  Wait(protocol::kStopGapMs);
  Purge();
  Tell([&](ControllerListener& l) { l.OnStopped(WallMs()); });
  exchange.End();
}

void Controller::ReportNotResponding() {
  Tell([&](ControllerListener& l) { l.OnNotResponding(WallMs()); });
}

}  // namespace controller
