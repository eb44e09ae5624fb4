// The window toolkit as the program uses it: the application object, a form
// with fixed-size dialog frame, labels, an edit box, a push button and a
// message timer, thin over Qt Widgets.
//
// Everything here runs on the window thread. Every event handler (OnCreate,
// OnClose, OnClick, OnKeyPress, OnTimer) runs inside the error handling of
// Guarded: an exception ends that handler, its message is shown in the error
// box, and the program goes on.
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

#include "platform/Clock.h"

namespace platform {

class TForm;

// The application object: its title, its main form and its message loop.
// The QApplication must exist before any of it is used.
class TApplication {
 public:
  // The title is the caption of the plain and error boxes. It is never made
  // Qt's application display name, which Qt would append to window titles.
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }

  // Shows the main form if it is not yet shown and handles messages until
  // it closes or Terminate is called; returns at once if Terminate already
  // was. Returns the exit code, 0.
  int Run(TForm& mainForm);
  // Handles every waiting message, without waiting for new ones.
  void ProcessMessages() { CurrentClock().ProcessMessages(); }
  // Ends the message loop; Run returns (or will return at once).
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Shows an error's message in the error box, with a full stop added when
  // the message's last character comes after the full stop in character
  // code order.
  void ShowException(const QString& message);

 private:
  QString title_;
  bool terminated_ = false;
};

TApplication* Application();

// Runs an event handler: an exception ends it and is shown in the error box.
void Guarded(const std::function<void()>& handler);

// Fonts by the layout's family names ("MS Sans Serif", "MS Serif"), mapped to
// the nearest installed ones at the same pixel height.
QFont LayoutFont(const QString& family, int pixelHeight, bool bold = false);

enum Anchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

enum class CloseAction { caNone, caHide, caFree, caMinimize };

// A fixed-size dialog window with a title bar and only a close box.
class TForm : public QWidget {
 public:
  TForm();

  std::function<void()> OnCreate;
  std::function<void(CloseAction& action)> OnClose;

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
  QImage GetFormImage();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Anchored {
    QWidget* control;
    unsigned anchors;
    int right = 0;   // distance from the control's right edge to the client's
    int bottom = 0;  // distance from the control's bottom edge to the client's
  };
  void PlaceAnchored();
  void KnowFrame();
  std::vector<Anchored> anchored_;
};

// A label that sizes itself to its text and can be clicked.
class TLabel : public QLabel {
 public:
  explicit TLabel(QWidget* parent) : QLabel(parent) {}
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
class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* parent);
  KeyHandler OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A push button.
class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* parent);
  std::function<void()> OnClick;
  KeyHandler OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A message timer: while enabled, OnTimer runs every Interval ms as a
// message. Ticks missed while the thread is busy are not made up.
class TTimer {
 public:
  TTimer() = default;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer() { SetEnabled(false); }

  std::function<void()> OnTimer;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return interval_; }
  // Takes effect from the next tick on.
  void SetInterval(uint32_t ms) { interval_ = ms; }

 private:
  void Schedule();
  bool enabled_ = false;
  uint32_t interval_ = 1000;
  Clock::TimerId pending_ = 0;
};

// Whether a key press is a repeat of a key held down (or of one whose
// release the X server never saw) rather than a press of its own. Reliable
// once WatchKeyReleases has been called (every TEdit and TButton does).
bool IsKeyRepeat(const QKeyEvent* press);
void WatchKeyReleases();

// Turns a key press into the character the handlers see; false for keys
// that produce no character.
bool KeyCharacter(const QKeyEvent* event, char16_t& key);

}  // namespace platform

#endif
