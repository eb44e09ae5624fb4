// The program's side of InfluxDB (docs/influxdb.md): every row of the
// record, as the record's writer stamps it, goes to the database as points
// (influx/RecordPoints.h) through a writer on a thread of its own
// (influx/Writer.h); the module's readings never wait for it. Rows the
// spool had to drop for its cap are said by a row of the record (kind
// "influx", event "spool_dropped").
//
// Only the copy that holds the record's lock runs one. Everything here
// runs on the window thread.
#ifndef QUORVIN_SESSION_INFLUXFEED_H
#define QUORVIN_SESSION_INFLUXFEED_H

#include <functional>
#include <memory>
#include <optional>

#include "influx/RecordPoints.h"
#include "influx/Writer.h"
#include "outputs/StatusFiles.h"
#include "platform/MessageLoop.h"

namespace session {

class InfluxFeed {
 public:
  struct Inputs {
    influx::Settings settings;
    influx::Secrets secrets;
    QString spoolFolder;
    std::function<void(const QString&)> log;  // from either thread
    // Writes the record's row that says lines were dropped; called from
    // the loop, never inside a row.
    std::function<void(const QString& text)> droppedRow;
  };
  // `loop` must outlive the feed.
  InfluxFeed(Inputs inputs, platform::MessageLoop& loop);
  // Sends what waits, for at most the settings' timeout; the rest stays in
  // the spool.
  ~InfluxFeed();
  InfluxFeed(const InfluxFeed&) = delete;
  InfluxFeed& operator=(const InfluxFeed&) = delete;

  // False with `why` when the spool cannot be had: nothing is written.
  bool Start(QString* why) { return writer_.Start(why); }

  // A row of the record, as stamped.
  void OnRow(const record::Row& row);

  // For the status files.
  outputs::DatabaseState State() const;

 private:
  Inputs in_;
  platform::MessageLoop& loop_;
  influx::RecordPoints points_;
  influx::Writer writer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session

#endif
