// The notes of the record read so far, listed beside the plot: each note's
// local time and text, oldest first, as the record holds them. Choosing
// one (a double click, or Enter) shows the plot around it. The list is
// rebuilt only when the notes change, so that a poll that brings rows but
// no note leaves the selection alone.
#ifndef QUORVIN_HISTORY_NOTELIST_H
#define QUORVIN_HISTORY_NOTELIST_H

#include <QDockWidget>
#include <QListWidget>
#include <QStringList>
#include <functional>
#include <vector>

#include "history/RecordModel.h"

namespace history {

class NoteList : public QDockWidget {
 public:
  explicit NoteList(QWidget* parent);

  // Lists the notes among `events` (the model's, in time order). The dock
  // shows itself the first time it has a note; closed by the user, it stays
  // closed until asked for again (its toggle action).
  void Show(const std::vector<EventMark>& events);
  // Each listed note as shown: "yyyy-MM-dd HH:mm:ss  text".
  QStringList Lines() const;
  QListWidget* List() { return list_; }

  // A note was chosen: its key (seconds since the epoch).
  std::function<void(double key)> onChosen;

 private:
  QListWidget* list_;
  std::vector<std::pair<double, QString>> shown_;
  bool shownOnce_ = false;
};

}  // namespace history

#endif
