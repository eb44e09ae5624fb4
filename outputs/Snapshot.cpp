#include "outputs/Snapshot.h"

#include <cstdio>
#include <vector>

#include <QFileInfo>

#include "outputs/JpegEncoder.h"
#include "panel/LinkGate.h"
#include "platform/AtomicFile.h"
#include "platform/Context.h"
#include "platform/Forms.h"
#include "platform/System.h"

namespace outputs {

namespace {

constexpr QLatin1StringView kDidntWork("Didnt work");

// The controls left out of the picture: hidden in the order given, shown
// again when this goes out of scope, the capture's error included. The
// keyboard focus, which Qt moves on when its control is hidden, goes back.
class LeftOut {
 public:
  LeftOut(platform::Form& form, const std::vector<QWidget*>& controls) : form_(form) {
    focus_ = form.focusWidget();
    for (QWidget* control : controls) {
      if (control == nullptr || control->isHidden()) continue;
      control->hide();
      hidden_.push_back(control);
    }
  }
  ~LeftOut() {
    for (QWidget* control : hidden_) control->show();
    if (focus_ != nullptr && form_.focusWidget() != focus_ && focus_->isVisible() &&
        focus_->isEnabled())
      focus_->setFocus(Qt::OtherFocusReason);
  }
  LeftOut(const LeftOut&) = delete;
  LeftOut& operator=(const LeftOut&) = delete;

 private:
  platform::Form& form_;
  QWidget* focus_;
  std::vector<QWidget*> hidden_;
};

}  // namespace

bool SaveFormPicture(platform::Form& form, const std::vector<QWidget*>& hidden, const QString& path,
                     QString* why) {
  // A fresh account may have no data folder yet. One that cannot be made
  // fails the write below.
  platform::MakePrivateFolder(QFileInfo(path).path());
  QImage image;
  {
    // Hiding, capturing and showing handle no message in between, so no
    // other handler sees the controls gone.
    LeftOut leftOut(form, hidden);
    image = form.Capture();
  }
  QByteArray jpeg;
  if (!EncodeSnapshotJpeg(image, jpeg)) {
    if (why) *why = QStringLiteral("the window's picture could not be encoded");
    return false;
  }
  return platform::ReplaceFile(path, jpeg, why);
}

void Snapshot::Save() {
  const QString folder = form_.Services().system.DataFolder();
  path_ = folder + u'/' + name_;
  QString why;
  if (SaveFormPicture(form_, leftOut_(), path_, &why)) {
    said_.clear();
    return;
  }
  // The reason goes to standard error once, not at every refresh, until it
  // changes or a picture is written again.
  const QString line = QStringLiteral("cannot replace %1: %2").arg(path_, why);
  if (line != said_) {
    said_ = line;
    std::fprintf(stderr, "quorvin: %s\n", qPrintable(line));
  }
  // While the box is open, refreshes go on and may fail again; they show
  // nothing more, so boxes do not stack up one inside the other.
  if (boxOpen_) return;
  boxOpen_ = true;
  struct Closed {
    bool& open;
    ~Closed() { open = false; }
  } closed{boxOpen_};
  form_.Services().boxes.ShowMessage(kDidntWork);
}

void Snapshot::OnReadingsEnd(controller::ReadingPurpose purpose, int64_t /*wallMs*/) {
  // The picture does not use the link, so its box does not hold the link
  // while it is open, and refreshes go on meanwhile.
  if (purpose == controller::ReadingPurpose::Refresh) gate_.WhenIdle([this] { Save(); });
}

}  // namespace outputs
