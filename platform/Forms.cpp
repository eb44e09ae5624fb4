#include "platform/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

namespace platform {

TApplication* Application() {
  static TApplication application;
  return &application;
}

int TApplication::Run(TForm& mainForm) {
  if (terminated_) return 0;
  if (!mainForm.isVisible()) mainForm.show();
  QApplication::exec();
  return 0;
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit(), not quit(): it also ends the loops of open modal boxes, and it
  // works before the main loop has started.
  QCoreApplication::exit(0);
}

void TApplication::ShowException(const QString& message) {
  QString text = message;
  if (!text.isEmpty() && text.back() > QChar(u'.')) text += u'.';
  ShowErrorBox(text);
}

void Guarded(const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const Exception& e) {
    Application()->ShowException(e.Message());
  } catch (const std::exception& e) {
    Application()->ShowException(QString::fromLocal8Bit(e.what()));
  }
}

QFont LayoutFont(const QString& family, int pixelHeight, bool bold) {
  // The layout's bitmap fonts are not on a Linux desktop; Liberation Sans
  // and Liberation Serif are the nearest free faces.
  static const bool substituted = [] {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Serif"), QStringLiteral("Liberation Serif"));
    return true;
  }();
  (void)substituted;
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

// ---------------------------------------------------------------- TForm

TForm::TForm()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setAttribute(Qt::WA_QuitOnClose, true);
}

void TForm::Create() {
  Guarded(OnCreate);
}

void TForm::SetClientSize(int width, int height) {
  setFixedSize(width, height);
}

void TForm::KnowFrame() {
  // The frame is known once the native window exists; under X11 with a
  // window manager only once it is shown, and until then it counts as none.
  if (!testAttribute(Qt::WA_WState_Created)) create();
}

int TForm::OuterWidth() const {
  return width() + (frameGeometry().width() - geometry().width());
}

int TForm::OuterHeight() const {
  return height() + (frameGeometry().height() - geometry().height());
}

void TForm::SetOuterWidth(int width) {
  KnowFrame();
  SetClientSize(width - (frameGeometry().width() - geometry().width()), height());
}

void TForm::SetAnchors(QWidget* control, unsigned anchors) {
  const QRect g = control->geometry();
  anchored_.push_back(
      {control, anchors, width() - (g.x() + g.width()), height() - (g.y() + g.height())});
}

void TForm::PlaceAnchored() {
  for (const Anchored& a : anchored_) {
    QRect g = a.control->geometry();
    if (a.anchors & akRight) g.moveLeft(width() - a.right - g.width());
    if (a.anchors & akBottom) g.moveTop(height() - a.bottom - g.height());
    a.control->setGeometry(g);
  }
}

void TForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceAnchored();
}

void TForm::closeEvent(QCloseEvent* event) {
  CloseAction action = CloseAction::caHide;
  if (OnClose) Guarded([&] { OnClose(action); });
  if (action == CloseAction::caNone) {
    event->ignore();
    return;
  }
  event->accept();
}

QImage TForm::GetFormImage() {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(palette().color(backgroundRole()));
  // Painted by the form and its visible children into the image only: what
  // lies over the window on the screen cannot get in.
  render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

// ---------------------------------------------------------------- controls

void TLabel::SetText(const QString& text) {
  setText(text);
  adjustSize();
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && isEnabled() &&
      rect().contains(event->position().toPoint()))
    Guarded(OnClick);
}

namespace {

// Remembers the last key release the application saw, so that a press can
// be told from a repeat. Qt marks a repeat only when the X server's release
// and the press that follows it reach Qt together; a window thread busy in
// a wait takes them apart, and the press then looks new. The two share the
// server's time, which a person's release and next press never do.
class KeyReleases : public QObject {
 public:
  explicit KeyReleases(QObject* application) : QObject(application) {
    setObjectName(kName);
    application->installEventFilter(this);
  }
  static constexpr char kName[] = "quorvin key releases";
  bool Repeats(const QKeyEvent* press) const {
    return press->isAutoRepeat() ||
           (press->timestamp() != 0 && press->timestamp() == releasedAt_ && press->key() == key_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease) {
      const auto* release = static_cast<const QKeyEvent*>(event);
      key_ = release->key();
      releasedAt_ = release->timestamp();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int key_ = 0;
  quint64 releasedAt_ = 0;
};

// The application's one KeyReleases, made with the first control that asks.
KeyReleases& Releases() {
  // Looked up by name: the class has no meta-object of its own to find it by.
  QObject* application = QCoreApplication::instance();
  auto* releases = dynamic_cast<KeyReleases*>(application->findChild<QObject*>(
      QString::fromLatin1(KeyReleases::kName), Qt::FindDirectChildrenOnly));
  return releases != nullptr ? *releases : *new KeyReleases(application);
}

}  // namespace

bool IsKeyRepeat(const QKeyEvent* press) {
  return Releases().Repeats(press);
}

void WatchKeyReleases() {
  Releases();
}

bool KeyCharacter(const QKeyEvent* event, char16_t& key) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    key = 13;
    return true;
  }
  const QString text = event->text();
  if (text.isEmpty()) return false;
  key = text.at(0).unicode();
  return true;
}

namespace {

// Runs the control's key handler; true when it consumed the key. Enter
// gives a command, once per press: the presses a held key repeats (or that
// the X server repeats for a key whose release it never saw) are consumed
// unseen, so they cannot run the command again and again.
bool KeyConsumed(const KeyHandler& handler, QKeyEvent* event) {
  char16_t key = 0;
  if (!handler || !KeyCharacter(event, key)) return false;
  if (key == 13 && IsKeyRepeat(event)) {
    event->accept();
    return true;
  }
  Guarded([&] { handler(key); });
  if (key != 0) return false;
  event->accept();
  return true;
}

}  // namespace

void TEdit::keyPressEvent(QKeyEvent* event) {
  if (!KeyConsumed(OnKeyPress, event)) QLineEdit::keyPressEvent(event);
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  WatchKeyReleases();
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  WatchKeyReleases();
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Guarded(OnClick); });
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if (!KeyConsumed(OnKeyPress, event)) QPushButton::keyPressEvent(event);
}

// ---------------------------------------------------------------- TTimer

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    Schedule();
  } else if (pending_ != 0) {
    CurrentClock().StopTimer(pending_);
    pending_ = 0;
  }
}

void TTimer::Schedule() {
  pending_ = CurrentClock().StartTimer(interval_, [this] {
    pending_ = 0;
    // The next tick is set before this one runs, so a handler that waits
    // does not stretch the period; a tick due while the thread is busy
    // comes once, late, and is not made up.
    Schedule();
    Guarded(OnTimer);
  });
}

}  // namespace platform
