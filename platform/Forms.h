// The window toolkit as the program uses it: the application object, a form
// with fixed-size dialog frame, labels, an edit box, a push button and a
// message timer, thin over Qt Widgets.
//
// Everything here runs on the window thread. Every event handler (OnCreate,
// OnClose, OnClick, OnKeyPress, OnTimer) runs inside the error handling of
// the form's Context::Guarded: an exception ends that handler, its message
// is shown in the error box, and the program goes on.
#ifndef QUORVIN_PLATFORM_FORMS_H
#define QUORVIN_PLATFORM_FORMS_H

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include <vector>

#include "platform/MessageLoop.h"

namespace platform {

class Context;

// Fonts by the layout's family names ("MS Sans Serif", "MS Serif"), mapped to
// the nearest installed ones at the same pixel height.
QFont LayoutFont(const QString& family, int pixelHeight, bool bold = false);

enum Anchor : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };

// What a close request does: the window closes, or it stays open.
enum class CloseAction { Keep, Close };

// A fixed-size dialog window with a title bar and only a close box. Its
// controls reach the program's context through it. From the first form
// on, the application's context menus open without a loop of their own
// (platform/ContextMenus.h).
class Form : public QWidget {
 public:
  explicit Form(Context& context);

  Context& Services() const { return context_; }
  // The form a control stands on.
  static Form& Of(const QWidget* control);

  std::function<void()> OnCreate;
  std::function<void(CloseAction& action)> OnClose;
  // While OnClose runs: whether the desktop asked for the close (the close
  // box, Alt+F4, the task bar), not the program itself (close()).
  bool CloseFromDesktop() const { return closeFromDesktop_; }
  // Closes the window as the desktop's close box does (a test stands in
  // for the operator with it).
  void CloseAsDesktop();

  // Runs OnCreate; call once the controls are in place.
  void Create();

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  // The client area's size is fixed; these change it on purpose.
  void SetClientSize(int width, int height);
  // Outer sizes include the window frame, as far as it is known: before the
  // window is first shown, and under X11 without a window manager, the
  // frame is the client area itself.
  int OuterWidth() const;
  int OuterHeight() const;
  void SetOuterWidth(int width);
  int Left() const { return frameGeometry().x(); }
  int Top() const { return frameGeometry().y(); }
  void SetLeft(int left) { move(left, Top()); }
  void SetTop(int top) { move(Left(), top); }

  // A control keeps its distance to the edges it is anchored to, as they are
  // at this call, when the client area changes size. Left and top
  // anchoring is Qt's own.
  void SetAnchors(QWidget* control, unsigned anchors);

  // The client area rendered off-screen: the background, then the visible
  // controls painting themselves. Windows lying over this one do not show.
  // The context's capture, when set, stands in for it.
  QImage Capture();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool closeFromDesktop_ = false;
  struct Anchored {
    QWidget* control;
    unsigned anchors;
    int right = 0;   // distance from the control's right edge to the client's
    int bottom = 0;  // distance from the control's bottom edge to the client's
  };
  void PlaceAnchored();
  void KnowFrame();
  Context& context_;
  std::vector<Anchored> anchored_;
};

// A label that sizes itself to its text and can be clicked.
class Label : public QLabel {
 public:
  explicit Label(Form* form) : QLabel(form) {}
  std::function<void()> OnClick;
  void SetText(const QString& text);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A key as the window delivers it: a 16-bit character, Enter as 13. A
// handler that sets it to 0 consumes the key. Enter reaches the handler once
// per press, never for the repeats of a held key.
using KeyHandler = std::function<void(char16_t& key)>;

// A single-line edit box.
class Edit : public QLineEdit {
 public:
  explicit Edit(Form* form);
  KeyHandler OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A push button.
class Button : public QPushButton {
 public:
  explicit Button(Form* form);
  std::function<void()> OnClick;
  KeyHandler OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Whether a key press is a repeat of a key held down (or of one whose
// release the X server never saw) rather than a press of its own. Reliable
// once WatchKeyReleases has been called (every Edit and Button does).
bool IsKeyRepeat(const QKeyEvent* press);
void WatchKeyReleases();

// Turns a key press into the character the handlers see; false for keys
// that produce no character.
bool KeyCharacter(const QKeyEvent* event, char16_t& key);

}  // namespace platform

#endif
