#include "session/SetQueue.h"

#include "controller/Commands.h"
#include "controller/Controller.h"
#include "platform/SetPointText.h"
#include "platform/Texts.h"

namespace session {

namespace {

constexpr QLatin1StringView kClosing("Quorvin is closing: nothing was sent.");

panel::SetOutcome Withdrawn(const QString& why) {
  return {panel::SetOutcome::Withdrawn, 0.0, why};
}

QString AskerName(const QString& source) {
  return source.isEmpty() ? QStringLiteral("the window") : source;
}

}  // namespace

SetQueue::SetQueue(panel::FrontPanel& panel)
    : panel_(panel), self_(std::make_shared<SetQueue*>(this)) {
  panel_.Controller().AddListener(this);
}

SetQueue::~SetQueue() {
  panel_.Controller().RemoveListener(this);
  *self_ = nullptr;
  RefuseAll(QString(kClosing));
}

void SetQueue::Answer(Entry& entry, const panel::SetOutcome& outcome) {
  if (!entry.done) return;
  const Done done = std::move(entry.done);
  entry.done = nullptr;
  done(outcome);
}

bool SetQueue::Busy() const {
  return running_ || !waiting_.empty() || panel_.SetAsked();
}

bool SetQueue::Available() const {
  return panel_.SetAvailable() || panel_.SetAsked();
}

QString SetQueue::WhyUnavailable() const {
  if (panel_.Controller().State().demoMode)
    return QStringLiteral("No module is connected (demo mode): nothing was sent.");
  return QStringLiteral("The module did not answer at start: nothing was sent.");
}

QString SetQueue::TextOf(double celsius) {
  return platform::FormatFixed1(controller::SentSetPoint(celsius));
}

void SetQueue::AddAskListener(AskListener listener) {
  listeners_.push_back(std::move(listener));
}

void SetQueue::Ask(panel::SetRequest request, SetPolicy policy, Done done) {
  // A remote asker's text is judged first, by the rule the window's box is
  // judged by, so that the asker hears a refusal at once.
  if (request.text) {
    const platform::SetPointReading reading =
        platform::ReadSetPoint(*request.text, platform::LocaleDecimalSeparator());
    if (!reading.celsius) {
      if (done)
        done(
            {panel::SetOutcome::Refused, 0.0, reading.why + QStringLiteral(". Nothing was sent.")});
      return;
    }
  }
  Entry entry{nextId_++, std::move(request), policy, std::move(done)};
  if (stopped_) {
    Answer(entry, {panel::SetOutcome::Refused, 0.0, QString(kClosing)});
    return;
  }
  if (!Available()) {
    Answer(entry, {panel::SetOutcome::Refused, 0.0, WhyUnavailable()});
    return;
  }
  const QString source = entry.request.asker.source;
  if (policy == SetPolicy::Last) {
    // Another asker's Set under way was asked after the program's last
    // word was decided on, or will be carried out after it: either way the
    // module is to end up with the other asker's set point.
    std::optional<QString> other;
    if (running_ && running_->request.asker.source != source)
      other = running_->request.asker.source;
    else if (!running_ && panel_.SetAsked())
      other = QString();
    for (const Entry& waiting : waiting_)
      if (!other && waiting.request.asker.source != source) other = waiting.request.asker.source;
    if (other) {
      Answer(entry, Withdrawn(QStringLiteral("A Set from %1 took its place: nothing was sent.")
                                  .arg(AskerName(*other))));
      return;
    }
  }
  // A copy: a listener may add another, or ask for a Set itself.
  const std::vector<AskListener> listeners = listeners_;
  for (const AskListener& listener : listeners) listener(source);
  if (stopped_) {
    Answer(entry, {panel::SetOutcome::Refused, 0.0, QString(kClosing)});
    return;
  }

  // Whom this request replaces, answered once the queue is in order again.
  std::vector<Entry> replaced;
  QString why;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const bool same = it->request.asker.source == source;
    const bool takesPlace = (policy == SetPolicy::Newest && same && it->policy == policy) ||
                            (policy == SetPolicy::Last && same) ||
                            (!same && it->policy == SetPolicy::Last);
    if (takesPlace) {
      replaced.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  if (policy == SetPolicy::Newest)
    why = QStringLiteral("A newer request took its place: nothing was sent.");
  else if (policy == SetPolicy::Last)
    why = QStringLiteral("The program ended before this set point went out: nothing was sent.");
  else
    why = QStringLiteral("A Set from %1 took its place: nothing was sent.").arg(AskerName(source));

  bool placed = false;
  if (policy == SetPolicy::Last && running_ && running_->request.asker.source == source &&
      panel_.ReplaceSet(entry.request)) {
    // Its program's own Set is in its pause: the last word goes out in its
    // place, at the end of the same pause.
    entry.id = running_->id;
    replaced.push_back(std::move(*running_));
    running_ = std::move(entry);
    placed = true;
  }
  if (!placed) {
    if (policy == SetPolicy::Last)
      waiting_.push_front(std::move(entry));
    else
      waiting_.push_back(std::move(entry));
  }
  for (Entry& gone : replaced) Answer(gone, Withdrawn(why));
  Pump();
}

void SetQueue::Withdraw(const QString& source, const QString& why) {
  std::vector<Entry> withdrawn;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->request.asker.source == source) {
      withdrawn.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  // The one with the panel ends after its pause without a frame; its asker
  // hears now.
  Done running;
  if (running_ && running_->done && running_->request.asker.source == source &&
      panel_.ReplaceSet(std::nullopt)) {
    running = std::move(running_->done);
    running_->done = nullptr;
  }
  for (Entry& entry : withdrawn) Answer(entry, Withdrawn(why));
  if (running) running(Withdrawn(why));
}

void SetQueue::Pump() {
  if (running_ || stopped_ || waiting_.empty()) return;
  const std::weak_ptr<SetQueue*> self = self_;
  if (panel_.SetAsked()) {
    // A Set asked of the panel directly: ours goes once the link is free.
    panel_.WhenIdle([self] {
      const std::shared_ptr<SetQueue*> queue = self.lock();
      if (queue && *queue) (*queue)->Pump();
    });
    return;
  }
  running_ = std::move(waiting_.front());
  waiting_.pop_front();
  const uint64_t id = running_->id;
  panel::FrontPanel* panel = &panel_;
  panel_.RequestSet(running_->request, [self, id](const panel::SetOutcome& outcome) {
    const std::shared_ptr<SetQueue*> queue = self.lock();
    if (queue && *queue) (*queue)->Ended(id, outcome);
  });
  // The panel says nothing of a Set that could not run or ended in an
  // error (shown in the error box, which logs it): once the link is free
  // after it, a Set not answered by then is one of those.
  panel_.WhenIdle([self, id, panel] {
    const std::shared_ptr<SetQueue*> queue = self.lock();
    if (!queue || !*queue) return;
    if (!panel->SetAvailable() && !panel->SetAsked()) {
      (*queue)->Ended(id, {panel::SetOutcome::Refused, 0.0, (*queue)->WhyUnavailable()});
      return;
    }
    (*queue)->Ended(id, {panel::SetOutcome::NotReached, 0.0,
                         QStringLiteral("The Set ended in an error (see the log): the module may "
                                        "not have the set point.")});
  });
}

void SetQueue::Ended(uint64_t id, const panel::SetOutcome& outcome) {
  if (!running_ || running_->id != id) return;
  Entry entry = std::move(*running_);
  running_.reset();
  Answer(entry, outcome);
  Pump();
}

void SetQueue::RefuseAll(const QString& why) {
  std::vector<Entry> left;
  if (running_) left.push_back(std::move(*running_));
  running_.reset();
  for (Entry& entry : waiting_) left.push_back(std::move(entry));
  waiting_.clear();
  for (Entry& entry : left) Answer(entry, {panel::SetOutcome::Refused, 0.0, why});
}

void SetQueue::OnStopped(int64_t /*wallMs*/) {
  stopped_ = true;
  RefuseAll(QString(kClosing));
}

}  // namespace session
