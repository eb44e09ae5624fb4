/*
 * Draws the model's event marks over the plot area as dashed vertical lines with short labels. A
 * fixed table maps each event word to its label, colour and weight. An unknown word is drawn grey
 * with its own word as label and weight 0. Drawing keeps one mark per pixel column, the heaviest,
 * then lays the labels out left to right, leaving out any label that would overlap the previous
 * one or pass the right edge.
 */
#include "history/EventLayer.h"

#include <algorithm>
#include <cmath>

namespace history {

namespace {

// Colours apart from the lines' (greens, blue, orange), so that a mark is
// never taken for a reading.
struct Look {
  const char* word;
  const char* text;
  QRgb colour;
  // Higher wins a shared pixel column.
  int weight;  // which one a pixel column shows
};
constexpr Look kLooks[] = {
    {"lost", "lost", 0xd01c1c, 6},
    {"not_responding", "not responding", 0xd01c1c, 6},
    {"set_not_reached", "set not reached", 0xd01c1c, 5},
    {"alarm_raise", "alarm:", 0xd01c1c, 5},
    {"back", "back", 0x00897b, 4},
    {"alarm_clear", "cleared:", 0x00897b, 4},
    {"set_sent", "set", 0x8e44ad, 3},
    {"note", "note:", 0x1565c0, 3},
    {"start", "start", 0x707070, 2},
    {"stop", "stop", 0x707070, 2},
    {"demo", "demo", 0x707070, 1},
    {"alarm_acknowledge", "seen:", 0x707070, 1},
    {"program_pause", "program paused", 0xd01c1c, 4},
    {"program_not_resumed", "program not resumed", 0xd01c1c, 4},
    {"program_start", "program", 0x6a1b9a, 3},
    {"program_step", "step", 0x6a1b9a, 2},
    {"program_resume", "program resumed", 0x6a1b9a, 2},
    {"program_end", "program end", 0x6a1b9a, 2},
};

// The widest a note's text is drawn, in pixels.
constexpr int kNoteWidth = 240;

// Linear search for an exact match; nullptr for a word not in the table.
const Look* LookOf(const QString& word) {
  for (const Look& look : kLooks)
    if (word == QLatin1String(look.word)) return &look;
  return nullptr;
}

}  // namespace

EventLayer::EventLayer(QCustomPlot* plot, const RecordModel& model)
    : QCPLayerable(plot, QString(), nullptr), model_(model) {}

QColor EventLayer::ColourOf(const QString& word) {
  const Look* look = LookOf(word);
  return QColor::fromRgb(look ? look->colour : 0x707070);
}

QString EventLayer::TextOf(const QString& word, const QString& alarm) {
  const Look* look = LookOf(word);
  const QString text = look ? QString::fromLatin1(look->text) : word;
  // The alarm text, when there is one, follows the label after one space.
  return alarm.isEmpty() ? text : text + u' ' + alarm;
}

void EventLayer::applyDefaultAntialiasingHint(QCPPainter* painter) const {
  painter->setAntialiasing(false);
}

QRect EventLayer::clipRect() const {
  // Clipping to the axis rect keeps marks and labels off the axes.
  return mParentPlot->axisRect()->rect();
}

void EventLayer::draw(QCPPainter* painter) {
  QCPAxis* x = mParentPlot->xAxis;
  const QRect area = clipRect();
  const std::vector<EventMark>& events = model_.Events();
  const QCPRange range = x->range();
  // Events must be sorted by key; this starts at the first one at or after the visible lower end.
  auto it = std::lower_bound(events.begin(), events.end(), range.lower,
                             [](const EventMark& e, double key) { return e.key < key; });
  // One mark a pixel column: the heaviest.
  std::vector<std::pair<int, const EventMark*>> marks;
  for (; it != events.end() && it->key <= range.upper; ++it) {
    const int column = int(std::lround(x->coordToPixel(it->key)));
    const Look* look = LookOf(it->word);
    const int weight = look ? look->weight : 0;
    // Keys ascend, so equal columns come next to each other and only the last entry needs
    // comparing. A new mark must weigh strictly more, so on a tie the earlier one stays.
    if (!marks.empty() && marks.back().first == column) {
      const Look* held = LookOf(marks.back().second->word);
      if (weight > (held ? held->weight : 0)) marks.back().second = &*it;
      continue;
    }
    marks.emplace_back(column, &*it);
  }

  const QFontMetrics metrics(mParentPlot->font());
  int freeFrom = area.left();  // where the next word may start
  for (const auto& [column, event] : marks) {
    const QColor colour = ColourOf(event->word);
    QPen pen(colour, 1, Qt::DashLine);
    painter->setPen(pen);
    // The line sits at the pixel's centre.
    painter->drawLine(QLineF(column + 0.5, area.top(), column + 0.5, area.bottom()));
    // A note's text, cut to what a mark can carry; the whole in the export.
    const QString text =
        event->note.isEmpty()
            ? TextOf(event->word, event->alarm)
            : metrics.elidedText(TextOf(event->word, event->note), Qt::ElideRight, kNoteWidth);
    const int width = metrics.horizontalAdvance(text);
    // A label starts 3 pixels right of its line. For a mark at column 100 with a 40-pixel label,
    // the text spans 103 to 143 and freeFrom becomes 149, so a mark at column 120 gets its line
    // but no label.
    if (column + 3 >= freeFrom && column + 3 + width <= area.right()) {
      painter->setPen(colour);
      painter->drawText(column + 3, area.top() + metrics.ascent() + 2, text);
      freeFrom = column + 3 + width + 6;
    }
  }
}

}  // namespace history
