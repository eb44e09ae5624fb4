#include "panel/LinkGate.h"

#include <exception>

#include "controller/Controller.h"
#include "platform/Context.h"

namespace panel {

namespace {

// Unwinds a sequence that gives up for a close; never shown to anyone.
struct SequenceGivenUp {};

}  // namespace

LinkGate::LinkGate(controller::Controller& controller, platform::Context& context,
                   Sequences sequences)
    : controller_(controller), context_(context), sequences_(std::move(sequences)) {
  controller_.SetBoundaryHook(this, [this] { Boundary(); });
}

LinkGate::~LinkGate() {
  controller_.ClearBoundaryHook(this);
}

void LinkGate::Boundary() {
  if (closePending_ && running_ != Sequence::None && running_ != Sequence::Stop)
    throw SequenceGivenUp{};
}

void LinkGate::Run(Sequence kind, const std::function<void()>& steps) {
  running_ = kind;
  std::exception_ptr error;
  try {
    steps();
  } catch (const SequenceGivenUp&) {
  } catch (...) {
    error = std::current_exception();
  }
  running_ = Sequence::None;

  if (closePending_) {
    Close();
    return;
  }
  if (kind == Sequence::SetCommand) context_.Guarded(sequences_.setEnded);
  if (error) context_.Guarded([&] { std::rethrow_exception(error); });
  AfterSequence();
}

void LinkGate::AfterSequence() {
  if (running_ != Sequence::None || closing_) return;
  if (setPending_) {
    setPending_ = false;
    Run(Sequence::SetCommand, sequences_.setCommand);
    return;
  }
  while (!idleActions_.empty() && running_ == Sequence::None && !closing_) {
    auto action = std::move(idleActions_.front());
    idleActions_.erase(idleActions_.begin());
    context_.Guarded(action);
  }
}

void LinkGate::RunStartUp(const std::function<void()>& steps) {
  Run(Sequence::StartUp, steps);
}

void LinkGate::Tick(const std::function<void()>& steps) {
  if (running_ != Sequence::None || closing_) return;
  Run(Sequence::Refresh, steps);
}

void LinkGate::RequestSet() {
  if (closing_) return;
  switch (running_) {
    case Sequence::None:
      Run(Sequence::SetCommand, sequences_.setCommand);
      break;
    case Sequence::StartUp:
    case Sequence::Refresh:
      setPending_ = true;
      break;
    case Sequence::SetCommand:
    case Sequence::Stop:
      break;
  }
}

void LinkGate::WhenIdle(std::function<void()> action) {
  if (running_ == Sequence::None && !closing_) {
    context_.Guarded(action);
    return;
  }
  idleActions_.push_back(std::move(action));
}

bool LinkGate::RequestClose() {
  if (closing_) return false;
  if (running_ != Sequence::None) {
    closePending_ = true;
    return false;
  }
  Close();
  return true;
}

void LinkGate::Close() {
  closing_ = true;
  setPending_ = false;
  idleActions_.clear();
  running_ = Sequence::Stop;
  context_.Guarded(sequences_.stop);
  running_ = Sequence::None;
  if (sequences_.closed) sequences_.closed();
}

}  // namespace panel
