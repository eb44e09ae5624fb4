#include "app/ModuleLine.h"

#include <QPalette>
#include <algorithm>

#include "app/MainWindow.h"

namespace app {

ModuleLine::ModuleLine(platform::Form& window) : label_(new platform::Label(&window)) {
  // Between the About and Upgrade links, stretching with the window as it
  // narrows and widens. Made once the window has its layout's size.
  label_->setGeometry(30, 79, 333, 14);
  label_->setFont(platform::LayoutFont(QStringLiteral("MS Sans Serif"), 11, true));
  label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label_->setFocusPolicy(Qt::NoFocus);
  label_->hide();
  window.SetAnchors(label_,
                    platform::kAnchorLeft | platform::kAnchorRight | platform::kAnchorBottom);
}

void ModuleLine::SetModule(const QString& name) {
  module_ = name;
  Show();
}

void ModuleLine::SetAlarms(const QString& alarms) {
  alarms_ = alarms;
  Show();
}

void ModuleLine::Show() {
  QString text;
  if (!alarms_.isEmpty())
    text = (module_.isEmpty() ? QString() : module_ + QStringLiteral(" \u2014 ")) +
           QStringLiteral("ALARM: ") + alarms_;
  else if (!module_.isEmpty())
    text = QStringLiteral("Module ") + module_;
  QPalette palette = label_->parentWidget()->palette();
  if (!alarms_.isEmpty()) palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  label_->setPalette(palette);
  label_->SetText(text);
  // The whole text, where the line is too narrow for it.
  label_->setToolTip(text);
  label_->setVisible(!text.isEmpty());
}

QPoint PlacedOrigin(QSize screen, QSize window, int stride, int place) {
  const QPoint centred(CentredOrigin(screen.width(), window.width()),
                       CentredOrigin(screen.height(), window.height()));
  if (place <= 0 || stride <= 0 || centred.x() < 0) return centred;
  // The columns of the screen, one of them the centred window's, each
  // wholly on the screen.
  const int first = centred.x() % stride;
  const int column = centred.x() / stride;
  const int across = std::max(1, (screen.width() - first - window.width()) / stride + 1);
  const int slot = column + place;
  // Room for a window manager's title bar, which is not known before the
  // window is first shown.
  const int rowStride = window.height() + 40;
  const int rows = std::max(1, screen.height() / rowStride);
  const int row = (slot / across) % rows;
  const int lowest = std::max(1, screen.height() - window.height() + 1);
  return {first + (slot % across) * stride, (centred.y() + row * rowStride) % lowest};
}

}  // namespace app
