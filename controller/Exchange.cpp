#include "controller/Exchange.h"

#include "link/D2XXUnit.h"
#include "platform/Clock.h"
#include "platform/SysUtils.h"

namespace {
constexpr uint8_t kCarriageReturn = 0x0D;  // ends every frame
}  // namespace

void WaitPumping(uint32_t ms) {
  platform::Clock& clock = platform::CurrentClock();
  const uint32_t start = clock.TickCount();
  if (ms == 0) return;
  for (;;) {
    clock.ProcessMessages();
    const uint32_t elapsed = clock.TickCount() - start;
    if (elapsed >= ms) return;
    clock.WaitForMessage(ms - elapsed);
  }
}

// ---------------------------------------------------------------- frames and replies

QString ReplyText(int k) {
  QString reply(10, u' ');
  for (int p = 1; p <= k && p <= 10; ++p) reply[p - 1] = QChar(LinkInBuffer[p - 1]);
  return reply;
}

void Purge() {
  LinkPurgeTx();
  LinkPurgeRx();
}

uint32_t WriteFrame(std::string_view text) {
  const auto length = static_cast<uint32_t>(text.size());
  for (uint32_t i = 0; i < length; ++i) LinkOutBuffer[i] = static_cast<uint8_t>(text[i]);
  LinkOutBuffer[length] = kCarriageReturn;
  return LinkWrite(length + 1);
}

uint32_t WriteFrameToChannel2(uint32_t length) {
  LinkOutBuffer[0] = '#';
  return LinkWrite(length);
}

void LimitPoll() {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    LinkGetQueueStatus();
    WaitPumping(25);
    if (LinkRxCount >= 9) return;
    if (platform::GetTickCount() - start >= kLimitPollGiveUpMs)
      throw platform::Exception(
          QStringLiteral("The temperature controller did not answer the limit query"));
  }
}

void TakeSetPointReply() {
  FT_STATUS status = LinkGetQueueStatus();
  int tries = 0;
  while (LinkRxCount < 4 && tries < 5 && status == FT_OK) {
    status = LinkGetQueueStatus();
    WaitPumping(100);
    ++tries;
  }
  LinkRead(4);
}

// ---------------------------------------------------------------- one exchange at a time

namespace {
bool exchangeRunning = false;

std::function<void()>& BoundaryHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

ExchangeScope::ExchangeScope() {
  if (exchangeRunning) throw ExchangeOverlap();
  exchangeRunning = true;
}

ExchangeScope::~ExchangeScope() {
  if (open_) exchangeRunning = false;
}

void ExchangeScope::End() {
  if (!open_) return;
  open_ = false;
  exchangeRunning = false;
  if (BoundaryHook()) BoundaryHook()();
}

bool ExchangeRunning() {
  return exchangeRunning;
}

void SetExchangeBoundaryHook(std::function<void()> hook) {
  BoundaryHook() = std::move(hook);
}
