#include "platform/Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>

#include "platform/Forms.h"

namespace platform {
namespace {

// A box is closed by the operator's press, not by the repeats of a key held
// down (or whose release the X server never saw), which would close every
// later box before anyone could read it.
class IgnoreKeyRepeats : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && IsKeyRepeat(static_cast<QKeyEvent*>(event)))
      return true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void Boxes::Show(BoxKind kind, const QString& caption, const QString& text) {
  if (log_) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    log_(QStringLiteral("box: ") + line.simplified());
  }
  if (hook_) {
    // Copy: the hook may replace itself while it runs.
    BoxHook hook = hook_;
    hook(kind, caption, text);
    return;
  }
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(caption);
  // Boxes break lines at carriage returns too, as the program's texts expect.
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  box.setText(shown);
  box.setIcon(kind == BoxKind::Error         ? QMessageBox::Critical
              : kind == BoxKind::Information ? QMessageBox::Information
                                             : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  IgnoreKeyRepeats ignoreRepeats;
  box.installEventFilter(&ignoreRepeats);
  for (QWidget* child : box.findChildren<QWidget*>()) child->installEventFilter(&ignoreRepeats);
  open_.push_back(&box);
  box.exec();
  std::erase(open_, &box);
}

void Boxes::ShowMessage(const QString& text) {
  Show(BoxKind::Plain, title_, text);
}

void Boxes::ShowInformation(const QString& text) {
  Show(BoxKind::Information, QStringLiteral("Information"), text);
}

void Boxes::ShowError(const QString& text) {
  Show(BoxKind::Error, title_, text);
}

void Boxes::DismissOpen() {
  for (QMessageBox* box : open_) box->done(QMessageBox::Ok);
}

}  // namespace platform
