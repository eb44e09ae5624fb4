/*
 * A dock that lists the "note" events it is given, each with its local time. Activating an item
 * passes that item's stored key to onChosen. Show rebuilds the list only when the notes differ
 * from those last shown. It shows the dock the first time any note appears.
 */
#include "history/NoteList.h"

#include <QDateTime>

namespace history {

NoteList::NoteList(QWidget* parent) : QDockWidget(QStringLiteral("Notes"), parent) {
  setObjectName(QStringLiteral("notes"));
  list_ = new QListWidget(this);
  list_->setWordWrap(true);
  setWidget(list_);
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (onChosen) onChosen(item->data(Qt::UserRole).toDouble());
  });
  hide();
}

void NoteList::Show(const std::vector<EventMark>& events) {
  std::vector<std::pair<double, QString>> notes;
  for (const EventMark& event : events)
    if (event.word == QLatin1String("note")) notes.emplace_back(event.key, event.note);
  if (notes == shown_) return;
  shown_ = std::move(notes);
  list_->clear();
  for (const auto& [key, text] : shown_) {
    // Keys are seconds and the conversion wants milliseconds: a key of 1.5 becomes 1500 ms, and
    // the qint64 cast drops any fraction of a millisecond.
    const QString when = QDateTime::fromMSecsSinceEpoch(qint64(key * 1000.0))
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    auto* item = new QListWidgetItem(when + QStringLiteral("  ") + text, list_);
    // The exact key rides on the item, so activation hands back the double rather than anything
    // parsed from the shown text.
    item->setData(Qt::UserRole, key);
    item->setToolTip(text);
  }
  if (!shown_.empty() && !shownOnce_) {
    shownOnce_ = true;
    show();
  }
}

QStringList NoteList::Lines() const {
  QStringList lines;
  for (int i = 0; i < list_->count(); ++i) lines << list_->item(i)->text();
  return lines;
}

}  // namespace history
