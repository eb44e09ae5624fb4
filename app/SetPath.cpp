#include "app/SetPath.h"

#include "controller/Commands.h"
#include "platform/SetPointText.h"
#include "platform/Texts.h"

namespace app {

namespace {

constexpr QLatin1StringView kClosing("Quorvin is closing: nothing was sent.");

controlsocket::SetReply ReplyOf(const panel::SetOutcome& outcome) {
  switch (outcome.kind) {
    case panel::SetOutcome::Sent:
      return {controlsocket::SetReply::Sent, outcome.celsius, {}};
    case panel::SetOutcome::Refused:
      return {controlsocket::SetReply::Refused, outcome.celsius, outcome.why};
    case panel::SetOutcome::NotReached:
      break;
  }
  return {controlsocket::SetReply::NotReached, outcome.celsius, outcome.why};
}

QString WhyNoSet(panel::FrontPanel& panel) {
  if (panel.Protocol().State().demoMode)
    return QStringLiteral("No module is connected (demo mode): nothing was sent.");
  return QStringLiteral("The module did not answer at start: nothing was sent.");
}

}  // namespace

SetPath::SetPath(MainWindow& window, std::function<void(const QString&)> setSource)
    : window_(window), setSource_(std::move(setSource)) {
  window_.OnSetRequested = [this] { Started(QString()); };
}

SetPath::~SetPath() {
  window_.OnSetRequested = nullptr;
  Answer(pending_, {controlsocket::SetReply::Refused, 0.0, QString(kClosing)});
  if (setSource_) setSource_(QString());
}

void SetPath::Answer(const std::weak_ptr<Pending>& pending, const controlsocket::SetReply& reply) {
  const std::shared_ptr<Pending> set = pending.lock();
  if (!set || !set->done) return;
  const Done done = std::move(set->done);
  set->done = nullptr;
  done(reply);
}

bool SetPath::Busy() const {
  return (pending_ && pending_->done) || window_.Panel().SetAsked();
}

bool SetPath::Available() const {
  return window_.Panel().SetAvailable() || window_.Panel().SetAsked();
}

QString SetPath::WhyUnavailable() const {
  return WhyNoSet(window_.Panel());
}

QString SetPath::TextOf(double celsius) {
  return platform::FormatFixed1(controller::SentSetPoint(celsius));
}

void SetPath::AddStartListener(StartListener listener) {
  listeners_.push_back(std::move(listener));
}

void SetPath::Started(const QString& source) {
  // A copy: a listener may add another.
  const std::vector<StartListener> listeners = listeners_;
  for (const StartListener& listener : listeners) listener(source);
}

void SetPath::Request(const QString& text, const QString& source, Done done) {
  // Judged first, by the rule the window's box is judged by, so that the
  // asker hears a refusal at once and the box never holds a text the
  // panel would read otherwise.
  const platform::SetPointReading reading =
      platform::ReadSetPoint(text, platform::LocaleDecimalSeparator());
  if (!reading.celsius) {
    done({controlsocket::SetReply::Refused, 0.0,
          reading.why + QStringLiteral(". Nothing was sent.")});
    return;
  }
  panel::FrontPanel& panel = window_.Panel();
  if (Busy()) {
    done({controlsocket::SetReply::Refused, 0.0,
          QStringLiteral("Another Set is under way: nothing was sent.")});
    return;
  }
  if (!panel.SetAvailable()) {
    done({controlsocket::SetReply::Refused, 0.0, WhyUnavailable()});
    return;
  }
  // The panel reads the face's box after its pause, as for a click: the
  // number asked for stands there as if typed, in the shortest text that
  // reads back as the same number.
  window_.setPointBox->setText(platform::NumberText(*reading.celsius));
  if (setSource_) setSource_(source);
  pending_ = std::make_shared<Pending>(Pending{std::move(done)});
  const std::weak_ptr<Pending> pending = pending_;
  const std::function<void(const QString&)> setSource = setSource_;
  Started(source);
  panel.RequestSet([pending, setSource](const panel::SetOutcome& outcome) {
    if (setSource) setSource(QString());
    Answer(pending, ReplyOf(outcome));
  });
  // The panel says nothing of a Set that could not run or ended in an
  // error (shown in the error box, which logs it): once the link is free
  // after it, a Set not answered by then is one of those.
  panel::FrontPanel* frontPanel = &panel;
  panel.WhenIdle([frontPanel, pending, setSource] {
    if (setSource) setSource(QString());
    if (!frontPanel->SetAvailable()) {
      Answer(pending, {controlsocket::SetReply::Refused, 0.0, WhyNoSet(*frontPanel)});
      return;
    }
    Answer(pending,
           {controlsocket::SetReply::NotReached, 0.0,
            QStringLiteral("The Set ended in an error (see the log): the module may not have "
                           "the set point.")});
  });
}

}  // namespace app
