/*
 * Asks before the desktop closes the window while a program is active, with a window-modal box
 * that is not waited on. The box is kept in a guarded pointer, so a second close while it stands
 * only brings it forward. The pointer clears itself once the box closes and deletes itself.
 */
#include "app/CloseQuestion.h"

#include <QPushButton>

namespace app {

CloseQuestion::CloseQuestion(MainWindow& window, std::function<QString()> active)
    : window_(window), active_(std::move(active)) {}

CloseQuestion::~CloseQuestion() {
  delete box_.data();
}

bool CloseQuestion::Allow() {
  const QString active = active_ ? active_() : QString();
  // An empty sentence means no program runs or is paused, so the close goes on.
  if (active.isEmpty()) return true;
  if (box_) {
    box_->raise();
    box_->activateWindow();
    return false;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, window_.Caption(),
                              QStringLiteral("Close Quorvin while %1?\n\nThe module is left "
                                             "to itself; the program goes on only if Quorvin is "
                                             "started again within its resume window.")
                                  .arg(active),
                              QMessageBox::Cancel, &window_);
  QPushButton* close = box->addButton(QStringLiteral("Close"), QMessageBox::DestructiveRole);
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Close closes the window again; the box goes with the window it belongs to.
  QObject::connect(close, &QPushButton::clicked, &window_, [this] {
    // The program's own close: it does not ask again.
    window_.close();
  });
  box_ = box;
  box->open();
  return false;
}

}  // namespace app
