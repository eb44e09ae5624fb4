// The command exchange: the wait that keeps the window working while the
// module answers, the purge, the frame writers, the two polls, and the one
// exchange at a time.
#include "controller/Exchange.h"
#include "controller/Controller.h"
#include "controller/Protocol.h"
#include "link/DeviceLink.h"
#include "platform/Context.h"
#include "platform/Errors.h"

namespace controller {

Controller::Controller(DeviceLink& link, platform::Context& context)
    : link_(link), context_(context) {}

void Controller::AddListener(ControllerListener* listener) {
  listeners_.push_back(listener);
}

void Controller::RemoveListener(ControllerListener* listener) {
  std::erase(listeners_, listener);
}

void Controller::Tell(const std::function<void(ControllerListener&)>& event) {
  // A copy: a listener may remove itself.
  const std::vector<ControllerListener*> listeners = listeners_;
  for (ControllerListener* listener : listeners) event(*listener);
}

int64_t Controller::WallMs() const {
  return context_.loop.WallTimeMs();
}

void Controller::Wait(uint32_t ms) {
  platform::MessageLoop& loop = context_.loop;
  const uint32_t start = loop.TickCount();
  if (ms == 0) return;
  for (;;) {
    loop.ProcessMessages();
    const uint32_t elapsed = loop.TickCount() - start;
    if (elapsed >= ms) return;
    loop.WaitForMessage(ms - elapsed);
  }
}

void Controller::Purge() {
  link_.PurgeTx();
  link_.PurgeRx();
}

uint32_t Controller::WriteFrame(std::string_view text) {
  const auto length = static_cast<uint32_t>(text.size());
  uint8_t* out = link_.OutBuffer();
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[length] = protocol::kCarriageReturn;
  return link_.Write(length + 1);
}

uint32_t Controller::WriteFrameToChannel2(uint32_t length) {
  link_.OutBuffer()[0] = protocol::kChannel2;
  return link_.Write(length);
}

void Controller::LimitPoll() {
  const uint32_t start = context_.loop.TickCount();
  for (;;) {
    link_.GetQueueStatus();
    Wait(protocol::kLimitPollMs);
    if (link_.RxCount() >= protocol::kLimitReplyBytes) return;
    if (context_.loop.TickCount() - start >= protocol::kLimitPollGiveUpMs)
      throw platform::Exception(
          QStringLiteral("The temperature controller did not answer the limit query"));
  }
}

void Controller::TakeSetPointReply() {
  FT_STATUS status = link_.GetQueueStatus();
  int tries = 0;
  while (link_.RxCount() < protocol::kSetPointReplyBytes && tries < protocol::kSetPointPollTries &&
         status == FT_OK) {
    status = link_.GetQueueStatus();
    Wait(protocol::kSetPointPollMs);
    ++tries;
  }
  link_.Read(protocol::kSetPointReplyBytes);
}

// ---------------------------------------------------------------- one exchange at a time

Controller::Exchange::Exchange(Controller& controller) : controller_(controller) {
  if (controller_.exchangeRunning_) throw ExchangeOverlap();
  controller_.exchangeRunning_ = true;
}

Controller::Exchange::~Exchange() {
  if (open_) controller_.exchangeRunning_ = false;
}

void Controller::Exchange::End() {
  if (!open_) return;
  open_ = false;
  controller_.exchangeRunning_ = false;
  if (controller_.boundaryHook_) {
    // A copy: the hook may replace itself.
    const std::function<void()> hook = controller_.boundaryHook_;
    hook();
  }
}

void Controller::SetBoundaryHook(const void* owner, std::function<void()> hook) {
  hookOwner_ = owner;
  boundaryHook_ = std::move(hook);
}

void Controller::ClearBoundaryHook(const void* owner) {
  if (owner != hookOwner_) return;
  hookOwner_ = nullptr;
  boundaryHook_ = nullptr;
}

}  // namespace controller
