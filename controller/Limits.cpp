// The module's set-point limits, read once at start-up.
#include "controller/Controller.h"
#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"

namespace controller {

// The reply's four hexadecimal digits, one character a byte (a byte of
// code 0 ends them for HexToInt).
QString Controller::LimitDigits() const {
  QString digits;
  for (uint32_t i = protocol::kLimitDigitsStart; i < protocol::kLimitDigitsEnd; ++i)
    digits += QChar(link_.InBuffer()[i]);
  return digits;
}

int32_t Controller::ReadLowLimit() {
  Exchange exchange(*this);
  Purge();
  WriteFrame("*R01");
  LimitPoll();
  link_.Read(protocol::kLimitReplyBytes);
  const int32_t magnitude = HexToInt(LimitDigits());
  const bool negative = link_.InBuffer()[protocol::kLimitSignAt] == protocol::kNegativeMark;
  Purge();
  exchange.End();
  return negative ? -magnitude : magnitude;
}

int32_t Controller::ReadHighLimit() {
  Exchange exchange(*this);
  Purge();
  WriteFrame("*R02");
  LimitPoll();
  link_.Read(protocol::kLimitReplyBytes);
  const int32_t result = HexToInt(LimitDigits());
  Purge();
  exchange.End();
  return result;
}

void Controller::TakeLimits(int32_t lowTenths, int32_t highTenths) {
  state_.lowLimitValid = lowTenths >= protocol::kLowestValidLowLimit;
  state_.lowLimit = state_.lowLimitValid ? lowTenths / 10.0 : 0.0;
  state_.highLimit = highTenths / 10.0;
  state_.limitsRead = true;
  ModuleLimits limits;
  if (state_.lowLimitValid) limits.low = state_.lowLimit;
  limits.high = state_.highLimit;
  const int64_t wallMs = WallMs();
  Tell([&](ControllerListener& listener) { listener.OnLimits(limits, wallMs); });
}

}  // namespace controller
