#include "controller/Limits.h"

#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "link/D2XXUnit.h"

namespace {

// Sends a limit query and returns its reply text once 9 bytes have come.
QString QueryLimit(const char* frame) {
  Purge();
  WriteFrame(frame);
  LimitPoll();
  LinkRead(9);
  return ReplyText(10);
}

}  // namespace

int32_t ReadLowLimit() {
  ExchangeScope exchange;
  const QString reply = QueryLimit("*R01");
  const int32_t magnitude = HexToInt(ReplyField(reply, 6, 9));
  const int32_t result = ReplyChar(reply, 4) == u'A' ? -magnitude : magnitude;
  Purge();
  exchange.End();
  return result;
}

int32_t ReadHighLimit() {
  ExchangeScope exchange;
  const QString reply = QueryLimit("*R02");
  const int32_t result = HexToInt(ReplyField(reply, 6, 9));
  Purge();
  exchange.End();
  return result;
}
