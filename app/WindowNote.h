// The window's "Note..." (its context menu, Ctrl+N): a one-line dialog whose
// text goes into the record as a note from the window. The dialog is not
// modal and opens at once, so a reading's wait goes on behind it; a note
// the record refuses (empty, too long) is said in the error box once the
// link is free, and the dialog keeps the text for another try.
#ifndef QUORVIN_APP_WINDOWNOTE_H
#define QUORVIN_APP_WINDOWNOTE_H

#include <QInputDialog>
#include <QPointer>
#include <functional>

#include "app/MainWindow.h"

namespace app {

class WindowNote {
 public:
  // Writes a note's text; returns "" when written, else why not (one
  // sentence).
  using Write = std::function<QString(const QString& text)>;

  // Becomes the window's OnNoteRequested; the window must outlive this.
  WindowNote(MainWindow& window, Write write);
  ~WindowNote();
  WindowNote(const WindowNote&) = delete;
  WindowNote& operator=(const WindowNote&) = delete;

  // Opens the dialog empty (or brings the open one forward).
  void OpenDialog();
  // The open dialog, for tests; null when closed.
  QInputDialog* Dialog() const { return dialog_; }

 private:
  void Take(const QString& text);

  MainWindow& window_;
  Write write_;
  QPointer<QInputDialog> dialog_;
};

}  // namespace app

#endif
