#include "platform/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Context.h"
#include "platform/ContextMenus.h"

namespace platform {

QFont LayoutFont(const QString& family, int pixelHeight, bool bold) {
  // The layout's bitmap fonts are not on a Linux desktop; Liberation Sans
  // and Liberation Serif are the nearest free faces.
  // Qt keeps a substitute once, however often it is inserted.
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("MS Serif"), QStringLiteral("Liberation Serif"));
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

// ---------------------------------------------------------------- Form

Form::Form(Context& context)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      context_(context) {
  setAttribute(Qt::WA_QuitOnClose, true);
  // The program's menus must not hold a wait up (platform/ContextMenus.h).
  WatchContextMenus();
}

Form& Form::Of(const QWidget* control) {
  return *static_cast<Form*>(control->window());
}

void Form::Create() {
  context_.Guarded(OnCreate);
}

void Form::SetClientSize(int width, int height) {
  setFixedSize(width, height);
}

void Form::KnowFrame() {
  // The frame is known once the native window exists; under X11 with a
  // window manager only once it is shown, and until then it counts as none.
  if (!testAttribute(Qt::WA_WState_Created)) create();
}

int Form::OuterWidth() const {
  return width() + (frameGeometry().width() - geometry().width());
}

int Form::OuterHeight() const {
  return height() + (frameGeometry().height() - geometry().height());
}

void Form::SetOuterWidth(int width) {
  KnowFrame();
  SetClientSize(width - (frameGeometry().width() - geometry().width()), height());
}

void Form::SetAnchors(QWidget* control, unsigned anchors) {
  const QRect g = control->geometry();
  anchored_.push_back(
      {control, anchors, width() - (g.x() + g.width()), height() - (g.y() + g.height())});
}

void Form::PlaceAnchored() {
  for (const Anchored& a : anchored_) {
    QRect g = a.control->geometry();
    // Anchored left and right, it stretches; right alone, it moves.
    if ((a.anchors & kAnchorRight) && (a.anchors & kAnchorLeft))
      g.setRight(width() - a.right - 1);
    else if (a.anchors & kAnchorRight)
      g.moveLeft(width() - a.right - g.width());
    if (a.anchors & kAnchorBottom) g.moveTop(height() - a.bottom - g.height());
    a.control->setGeometry(g);
  }
}

void Form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceAnchored();
}

void Form::CloseAsDesktop() {
  closeFromDesktop_ = true;
  close();
  closeFromDesktop_ = false;
}

void Form::closeEvent(QCloseEvent* event) {
  CloseAction action = CloseAction::Close;
  closeFromDesktop_ = closeFromDesktop_ || event->spontaneous();
  if (OnClose) context_.Guarded([&] { OnClose(action); });
  closeFromDesktop_ = false;
  if (action == CloseAction::Keep) {
    event->ignore();
    return;
  }
  event->accept();
}

QImage Form::Capture() {
  if (context_.capture) return context_.capture(*this);
  QImage image(size(), QImage::Format_RGB32);
  image.fill(palette().color(backgroundRole()));
  // Painted by the form and its visible children into the image only: what
  // lies over the window on the screen cannot get in.
  render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

// ---------------------------------------------------------------- controls

void Label::SetText(const QString& text) {
  setText(text);
  adjustSize();
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && isEnabled() &&
      rect().contains(event->position().toPoint()))
    Form::Of(this).Services().Guarded(OnClick);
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
bool KeyConsumed(const QWidget* control, const KeyHandler& handler, QKeyEvent* event) {
  char16_t key = 0;
  if (!handler || !KeyCharacter(event, key)) return false;
  if (key == 13 && IsKeyRepeat(event)) {
    event->accept();
    return true;
  }
  Form::Of(control).Services().Guarded([&] { handler(key); });
  if (key != 0) return false;
  event->accept();
  return true;
}

}  // namespace

void Edit::keyPressEvent(QKeyEvent* event) {
  if (!KeyConsumed(this, OnKeyPress, event)) QLineEdit::keyPressEvent(event);
}

Edit::Edit(Form* form) : QLineEdit(form) {
  WatchKeyReleases();
}

Button::Button(Form* form) : QPushButton(form) {
  WatchKeyReleases();
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this,
          [this] { Form::Of(this).Services().Guarded(OnClick); });
}

void Button::keyPressEvent(QKeyEvent* event) {
  if (!KeyConsumed(this, OnKeyPress, event)) QPushButton::keyPressEvent(event);
}

}  // namespace platform
