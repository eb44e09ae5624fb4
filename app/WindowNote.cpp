/*
 * Gives the window a non-modal note dialog, built on first request and reused while it stays open.
 * An accepted text goes to the write function. A refusal reopens the dialog with the text kept and
 * shows the reason once the panel is idle.
 */
#include "app/WindowNote.h"

#include <QLineEdit>

#include "record/RecordFormat.h"

namespace app {

WindowNote::WindowNote(MainWindow& window, Write write)
    : window_(window), write_(std::move(write)) {
  window_.OnNoteRequested = [this] { OpenDialog(); };
}

WindowNote::~WindowNote() {
  window_.OnNoteRequested = nullptr;
  delete dialog_.data();
}

void WindowNote::OpenDialog() {
  if (!dialog_) {
    dialog_ = new QInputDialog(&window_);
    dialog_->setWindowTitle(QStringLiteral("Note"));
    dialog_->setLabelText(QStringLiteral("A note for the record (one line, at most %1 characters):")
                              .arg(record::kNoteMaxCharacters));
    dialog_->setInputMode(QInputDialog::TextInput);
    dialog_->setTextEchoMode(QLineEdit::Normal);
    dialog_->setOkButtonText(QStringLiteral("Write"));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->resize(420, dialog_->sizeHint().height());
    // Its own handling: a refused text keeps the dialog open.
    QObject::disconnect(dialog_, &QInputDialog::accepted, nullptr, nullptr);
    QInputDialog* dialog = dialog_;
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog,
                     [this](const QString& text) { Take(text); });
  }
  dialog_->setModal(false);
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void WindowNote::Take(const QString& text) {
  const QString why = write_(text);
  if (why.isEmpty()) return;
  // The text stays for another try, in a dialog opened again.
  OpenDialog();
  // Set after OpenDialog, since a newly built dialog starts empty.
  dialog_->setTextValue(text);
  MainWindow* window = &window_;
  // The lambda captures the window and the reason by value, not this, so it does not depend on the
  // WindowNote still being alive when it runs.
  window_.Panel().WhenIdle([window, why] { window->Services().ShowError(why); });
}

}  // namespace app
