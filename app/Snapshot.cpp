#include "app/Snapshot.h"

#include <vector>

#include "app/JpegEncoder.h"
#include "app/PictureFile.h"
#include "app/Quorvinunit.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/System.h"

QString SnapshotPath;

namespace {

const QString kFileName = QStringLiteral("Webpict.jpg");
const QString kDidntWork = QStringLiteral("Didnt work");

SnapshotCapture& Capture() {
  static SnapshotCapture capture;
  return capture;
}

bool boxOpen = false;

// While the box is open, refreshes go on and may fail again; they show
// nothing more, so boxes do not stack up one inside the other.
void ReportFailure() {
  if (boxOpen) return;
  boxOpen = true;
  struct Closed {
    ~Closed() { boxOpen = false; }
  } closed;
  platform::ShowMessage(kDidntWork);
}

// The controls left out of the picture: hidden in the order given, shown
// again when this goes out of scope, the capture's error included. The
// keyboard focus, which Qt moves on when its control is hidden, goes back.
class LeftOut {
 public:
  LeftOut(platform::TForm& form, std::initializer_list<QWidget*> controls) : form_(form) {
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
  platform::TForm& form_;
  QWidget* focus_;
  std::vector<QWidget*> hidden_;
};

}  // namespace

QString GetSpecialFolder(int csidl) {
  QString path;
  if (platform::SHGetFolderPath(nullptr, csidl, nullptr, 0, path) < 0) return QString();
  // The text ends at a NUL, as a C string would.
  const qsizetype nul = path.indexOf(QChar(u'\0'));
  if (nul >= 0) path.truncate(nul);
  return path;
}

void SetSnapshotCapture(SnapshotCapture capture) {
  Capture() = std::move(capture);
}

void SaveFormSnapshot(platform::TForm& form, std::initializer_list<QWidget*> hidden) {
  const QString folder = GetSpecialFolder(platform::CSIDL_LOCAL_APPDATA);
  SnapshotPath = folder + u'/' + kFileName;
  // A fresh account may have no data folder yet. One that cannot be made
  // fails the write below, which says so.
  platform::MakePrivateFolder(folder);

  QImage image;
  {
    // Hiding, capturing and showing handle no message in between, so no
    // other handler sees the controls gone.
    LeftOut leftOut(form, hidden);
    image = Capture() ? Capture()(form) : form.GetFormImage();
  }

  QByteArray jpeg;
  if (!EncodeSnapshotJpeg(image, jpeg) || !ReplaceFile(SnapshotPath, jpeg)) ReportFailure();
}

void SaveWindowSnapshot() {
  SaveFormSnapshot(*Form1, {Form1->Button1, Form1->Label4, Form1->Label7});
}
