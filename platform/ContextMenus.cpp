#include "platform/ContextMenus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

namespace platform {
namespace {

// The spin box's own test of which way it may step, which Qt keeps
// protected.
struct SpinSteps : QAbstractSpinBox {
  using QAbstractSpinBox::stepEnabled;
};

QMenu* SpinBoxMenu(QAbstractSpinBox* spin) {
  // The entries Qt gives a spin box: its text's (undo, cut, copy, paste,
  // select all) and the two steps.
  auto* edit = spin->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  QMenu* menu = edit != nullptr ? edit->createStandardContextMenu() : new QMenu(spin);
  menu->addSeparator();
  const QAbstractSpinBox::StepEnabled steps = (spin->*&SpinSteps::stepEnabled)();
  QAction* up = menu->addAction(QMenu::tr("&Step up"), spin, &QAbstractSpinBox::stepUp);
  QAction* down = menu->addAction(QMenu::tr("Step &down"), spin, &QAbstractSpinBox::stepDown);
  up->setEnabled(!spin->isReadOnly() && (steps & QAbstractSpinBox::StepUpEnabled));
  down->setEnabled(!spin->isReadOnly() && (steps & QAbstractSpinBox::StepDownEnabled));
  return menu;
}

QMenu* ScrollBarMenu(QScrollBar* bar) {
  // Qt's scroll bar entries, but "Scroll here", which needs the style's
  // groove of the bar.
  const bool across = bar->orientation() == Qt::Horizontal;
  auto* menu = new QMenu(bar);
  const auto add = [&](const char* text, QAbstractSlider::SliderAction action) {
    menu->addAction(QMenu::tr(text), bar, [bar, action] { bar->triggerAction(action); });
  };
  add(across ? "Left edge" : "Top", QAbstractSlider::SliderToMinimum);
  add(across ? "Right edge" : "Bottom", QAbstractSlider::SliderToMaximum);
  menu->addSeparator();
  add(across ? "Page left" : "Page up", QAbstractSlider::SliderPageStepSub);
  add(across ? "Page right" : "Page down", QAbstractSlider::SliderPageStepAdd);
  menu->addSeparator();
  add(across ? "Scroll left" : "Scroll up", QAbstractSlider::SliderSingleStepSub);
  add(across ? "Scroll right" : "Scroll down", QAbstractSlider::SliderSingleStepAdd);
  return menu;
}

// Sees every context-menu request of the application before its widget.
class ContextMenuPopups : public QObject {
 public:
  explicit ContextMenuPopups(QObject* application) : QObject(application) {
    setObjectName(kName);
    application->installEventFilter(this);
  }
  static constexpr char kName[] = "quorvin context menus";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu || !watched->isWidgetType())
      return QObject::eventFilter(watched, event);
    auto* request = static_cast<QContextMenuEvent*>(event);
    QMenu* menu = PopupContextMenu(static_cast<QWidget*>(watched));
    if (menu == nullptr) return QObject::eventFilter(watched, event);
    menu->popup(request->globalPos());
    request->accept();
    return true;
  }
};

}  // namespace

QMenu* PopupContextMenu(QWidget* widget) {
  QMenu* menu = nullptr;
  switch (widget->contextMenuPolicy()) {
    case Qt::ActionsContextMenu:
      if (widget->actions().isEmpty()) return nullptr;  // Qt then asks the widget itself
      menu = new QMenu(widget);
      menu->addActions(widget->actions());
      break;
    case Qt::DefaultContextMenu:
      if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
        menu = SpinBoxMenu(spin);
      else if (auto* bar = qobject_cast<QScrollBar*>(widget))
        menu = ScrollBarMenu(bar);
      else
        return nullptr;
      break;
    default:
      return nullptr;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  return menu;
}

void WatchContextMenus() {
  // Looked up by name, as one per application: the class has no meta-object
  // of its own to find it by.
  QObject* application = QCoreApplication::instance();
  if (application == nullptr) return;
  if (application->findChild<QObject*>(QString::fromLatin1(ContextMenuPopups::kName),
                                       Qt::FindDirectChildrenOnly) == nullptr)
    new ContextMenuPopups(application);
}

}  // namespace platform
