// Modal message boxes. Each Show call returns when the operator closes the
// box and handles window messages meanwhile, so timers go on firing and
// other handlers may run inside the call.
#ifndef QUORVIN_PLATFORM_DIALOGS_H
#define QUORVIN_PLATFORM_DIALOGS_H

#include <QString>
#include <functional>
#include <vector>

class QMessageBox;

namespace platform {

enum class BoxKind { Plain, Information, Error };

// Tests stand in for the operator: with a hook set, no box is shown; the
// hook is called with what the box would show, and the box counts as closed
// when the hook returns. The hook may let time pass (messages are handled
// inside it as they would be inside the box).
using BoxHook = std::function<void(BoxKind kind, const QString& caption, const QString& text)>;

// The boxes of one program: their caption and the boxes open now. Runs on
// the window thread only.
class Boxes {
 public:
  // The caption of the plain and error boxes.
  void SetTitle(const QString& title) { title_ = title; }
  const QString& Title() const { return title_; }

  // Plain box: the text and an OK button, captioned with the title.
  void ShowMessage(const QString& text);
  // Information box: caption "Information", the information icon and OK.
  void ShowInformation(const QString& text);
  // Error box: the error icon and OK, captioned with the title. The text is
  // shown as given.
  void ShowError(const QString& text);

  // Closes every box that is open, as if OK were pressed. For a program
  // that must end now.
  void DismissOpen();

  // An empty hook shows real boxes again.
  void SetHook(BoxHook hook) { hook_ = std::move(hook); }
  // Each box's text also goes to `log` (one line, its line ends as spaces)
  // as it opens, so that what a box said is in the program's log even when
  // nobody reads the screen. Empty: nowhere.
  void SetLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

 private:
  void Show(BoxKind kind, const QString& caption, const QString& text);

  QString title_;
  BoxHook hook_;
  std::function<void(const QString&)> log_;
  std::vector<QMessageBox*> open_;
};

}  // namespace platform

#endif
