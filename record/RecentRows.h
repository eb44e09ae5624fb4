// The record's recent rows, kept for clients that ask for them (the control
// socket's rows request, for a plot on the web page) without reading the
// record's folder themselves. Reads the folder only when asked, and then
// only what was written since the last time (record/RecordReader.h); keeps
// the rows of a bounded span in memory. Qt Core only; one thread.
#ifndef QUORVIN_RECORD_RECENTROWS_H
#define QUORVIN_RECORD_RECENTROWS_H

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "record/RecordFormat.h"
#include "record/RecordReader.h"

namespace record {

class RecentRows {
 public:
  // How far back rows are kept, in milliseconds: a plot of the last hours.
  static constexpr int64_t kDefaultKeepMs = 12LL * 3600 * 1000;

  // Rows of the record in `folder`; `utcMsNow` is the clock (UTC
  // milliseconds since the epoch) that says which rows are recent.
  RecentRows(QString folder, std::function<int64_t()> utcMsNow, int64_t keepMs = kDefaultKeepMs);

  // The rows after `sinceMs` (exclusive) that are kept, oldest first, at
  // most `limit`; `more` says whether rows after the last were left out.
  // Reads what the record gained since the last call.
  std::vector<Row> Since(int64_t sinceMs, size_t limit, bool* more);

  // One row as the rows request's object: "time_ms" and "kind" always, the
  // other cells only when they are not empty, under the record's column
  // names (sensor1_c, sensor1_state, ..., set_point_c, low_limit_c,
  // high_limit_c, event, alarm_kind, alarm_sensor, source, note, program,
  // program_step), numbers as numbers.
  static QJsonObject ToJson(const Row& row);

 private:
  void Refresh();

  QString folder_;
  std::function<int64_t()> now_;
  int64_t keepMs_;
  RecordReader reader_;
  QDate firstDay_;
  std::deque<Row> rows_;
};

}  // namespace record

#endif
