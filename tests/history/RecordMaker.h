// Writes record folders for the history tests and the benchmark: rows in
// the record's format, each into the day file named by its own local date
// (at the offset the row carries), a header at the top of each file.
#ifndef QUORVIN_TESTS_HISTORY_RECORDMAKER_H
#define QUORVIN_TESTS_HISTORY_RECORDMAKER_H

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#include "record/RecordFormat.h"

class RecordMaker {
 public:
  explicit RecordMaker(QString folder) : folder_(std::move(folder)) {}
  ~RecordMaker() { Flush(); }

  // A row at `utcMs`; its offset is the one given, or else the local time
  // zone's at that instant.
  void Add(record::Row row);
  // The rows added so far go to their files (appended).
  void Flush();

  // Row builders. A reading of both sensors (nullopt for sensor 2: one
  // sensor), or a row whose sensors share one state without a value.
  static record::Row Reading(int64_t utcMs, record::Kind kind, double s1, std::optional<double> s2,
                             std::optional<double> setPoint);
  static record::Row Stateless(int64_t utcMs, record::Kind kind, record::SensorState state,
                               bool dual, std::optional<double> setPoint);

  // The benchmark's week: two sensors every 2 s for 7 days (302,400 rows)
  // from `startUtcMs`, the set point stepping every 6 hours, the module
  // lost for 2 minutes once a day, and one row whose sensor 1 reads
  // `spike` degrees above its neighbours at `spikeUtcMs`.
  static void Week(const QString& folder, int64_t startUtcMs, int64_t spikeUtcMs, double spike);
  // The same for any number of days, and a one-row gap of sensor 1 (an
  // open sensor) at `gapUtcMs` (none when it is no row's time).
  static void Days(const QString& folder, int64_t startUtcMs, int days, int64_t spikeUtcMs,
                   double spike, int64_t gapUtcMs = -1);

  // The tests' hour: limits 15 and 65, two sensors every 2 s from a start row at
  // `startUtcMs`; the start-up sends the set point 40, a Set command at
  // minute 20 sends 60; the bridge is pulled out at minute 35 (no_reply
  // rows, the first marked lost) and put back at minute 40 (marked back);
  // a stop row ends the hour. Returns the keys (seconds) of those rows.
  struct HourMarks {
    double start, set, lost, back, stop;
  };
  static HourMarks Hour(const QString& folder, int64_t startUtcMs);

  // Limits every row carries from here on.
  void SetLimits(std::optional<double> low, std::optional<double> high) {
    low_ = low;
    high_ = high;
  }

 private:
  QString folder_;
  std::map<QString, QByteArray> pending_;  // file name -> lines
  std::optional<double> low_ = -40.0, high_ = 120.0;
};

#endif
