/*
 * Turns each stamped row of the record into lines for the writer, reports lines the spool dropped
 * through a record row written later from the loop, and maps the writer's state onto the status
 * files' database entry. The shared alive_ flag tells those later calls whether the feed still
 * exists.
 */
#include "session/InfluxFeed.h"

#include <QDateTime>

namespace session {

InfluxFeed::InfluxFeed(Inputs inputs, platform::MessageLoop& loop)
    : in_(std::move(inputs)),
      loop_(loop),
      points_({in_.settings.measurement, in_.settings.tags}),
      writer_(in_.settings, in_.secrets, in_.spoolFolder, {in_.log}) {}

InfluxFeed::~InfluxFeed() {
  *alive_ = false;
  // The settings give seconds and Stop is passed milliseconds, so a timeout of 5 becomes 5000.
  writer_.Stop(in_.settings.timeoutS * 1000);
}

void InfluxFeed::OnRow(const record::Row& row) {
  writer_.Add(points_.Lines(row));
  // Only the count since the last take comes back, so each drop is reported once: 1200 lines
  // against a 50 MB cap read "1200 lines ... cap of 50 MB".
  const int64_t dropped = writer_.TakeDroppedLines();
  if (dropped <= 0 || !in_.droppedRow) return;
  const QString text =
      QStringLiteral(
          "%1 lines waiting for InfluxDB were dropped: the spool reached its cap of "
          "%2 MB")
          .arg(dropped)
          .arg(in_.settings.spoolMb);
  // Not inside the writer's Append that brought this row.
  std::weak_ptr<bool> alive = alive_;
  auto write = in_.droppedRow;
  loop_.StartTimer(0, [alive, write, text] {
    if (alive.lock() && *alive.lock()) write(text);
  });
}

outputs::DatabaseState InfluxFeed::State() const {
  const influx::WriterState w = writer_.State();
  outputs::DatabaseState state;
  switch (w.link) {
    case influx::WriterState::Link::Starting:
      state.state = QStringLiteral("starting");
      break;
    case influx::WriterState::Link::Writing:
      state.state = QStringLiteral("writing");
      break;
    case influx::WriterState::Link::Failing:
      state.state = QStringLiteral("failing");
      break;
  }
  // Zero means nothing was written yet, and lastWritten stays unset.
  if (w.lastWrittenMs > 0) state.lastWritten = QDateTime::fromMSecsSinceEpoch(w.lastWrittenMs);
  state.lastBatchLines = w.lastBatchLines;
  state.spoolLines = w.spoolLines;
  state.spoolBytes = w.spoolBytes;
  state.droppedLines = w.linesDropped;
  state.lastError = w.lastError;
  return state;
}

}  // namespace session
