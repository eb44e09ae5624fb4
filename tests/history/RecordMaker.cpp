/*
 * Builds record folders for the tests in memory and writes them out. Add stamps each row with the
 * maker's limits and queues its formatted line under the day file for the row's own local date.
 * Flush appends the queued lines, writing a header first into any file that is new or empty; the
 * destructor flushes too. Reading and Stateless build rows at the local zone's offset. Days and
 * Hour generate whole synthetic records from them.
 */
#include "tests/history/RecordMaker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cmath>

using record::Kind;
using record::Row;
using record::SensorState;

void RecordMaker::Add(Row row) {
  row.lowLimit = low_;
  row.highLimit = high_;
  // The date comes from the offset the row already carries, so a caller can place a row in another
  // zone's day.
  const QDate day =
      QDateTime::fromMSecsSinceEpoch(row.utcMs, Qt::OffsetFromUTC, row.offsetSeconds).date();
  pending_[record::DayFileName(day)] += record::FormatRow(row);
}

void RecordMaker::Flush() {
  QDir().mkpath(folder_);
  for (auto& [name, lines] : pending_) {
    QFile file(QDir(folder_).filePath(name));
    // Checked before opening, because opening in append mode creates the file and would hide that
    // it was new.
    const bool fresh = !file.exists() || file.size() == 0;
    // A file that cannot be opened is skipped, and its lines are cleared with the rest below.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) continue;
    if (fresh) file.write(QByteArray(record::kHeader) + '\n');
    file.write(lines);
  }
  pending_.clear();
}

namespace {
int LocalOffset(int64_t utcMs) {
  // Uses the system's local zone at that instant, so rows either side of a daylight-saving change
  // get different offsets.
  return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}
}  // namespace

Row RecordMaker::Reading(int64_t utcMs, Kind kind, double s1, std::optional<double> s2,
                         std::optional<double> setPoint) {
  Row row;
  row.utcMs = utcMs;
  row.offsetSeconds = LocalOffset(utcMs);
  row.kind = kind;
  row.sensors[0] = {SensorState::Reading, s1};
  // Without s2, sensor 2 stays as a default-constructed Row leaves it.
  if (s2) row.sensors[1] = {SensorState::Reading, *s2};
  row.setPoint = setPoint;
  return row;
}

Row RecordMaker::Stateless(int64_t utcMs, Kind kind, SensorState state, bool dual,
                           std::optional<double> setPoint) {
  Row row;
  row.utcMs = utcMs;
  row.offsetSeconds = LocalOffset(utcMs);
  row.kind = kind;
  row.sensors[0].state = state;
  if (dual) row.sensors[1].state = state;
  row.setPoint = setPoint;
  return row;
}

void RecordMaker::Week(const QString& folder, int64_t startUtcMs, int64_t spikeUtcMs,
                       double spike) {
  Days(folder, startUtcMs, 7, spikeUtcMs, spike);
}

void RecordMaker::Days(const QString& folder, int64_t startUtcMs, int days, int64_t spikeUtcMs,
                       double spike, int64_t gapUtcMs) {
  RecordMaker maker(folder);
  constexpr int64_t kPeriodMs = 2000;
  // One row per 2 s: 7 days gives 7*86400/2 = 302,400 rows.
  const int64_t kRows = int64_t(days) * 24 * 3600 / 2;
  double setPoint = 40.0;
  double t1 = 21.0, t2 = 20.0;
  // The start row comes 500 ms ahead of the first reading, so it sorts first.
  Row start = Stateless(startUtcMs - 500, Kind::Start, SensorState::None, true, std::nullopt);
  maker.Add(start);
  for (int64_t i = 0; i < kRows; ++i) {
    const int64_t at = startUtcMs + i * kPeriodMs;
    // Counted from the start, not from local midnight.
    const int64_t sinceMidnight = (at - startUtcMs) % (24 * 3600 * 1000);
    // Every 10,800th row (6 h) is replaced by a Set row, and the temperatures do not advance on
    // it.
    if (i > 0 && (at - startUtcMs) % (6 * 3600 * 1000) == 0) {
      setPoint = setPoint == 40.0 ? 60.0 : 40.0;
      Row set =
          Reading(at, Kind::Set, std::round(t1 * 10) / 10, std::round(t2 * 10) / 10, setPoint);
      set.event = record::kEventSetSent;
      maker.Add(set);
      continue;
    }
    // Two minutes without the module, once a day at 03:00 after the start.
    const int64_t lostFrom = 3 * 3600 * 1000, lostTo = lostFrom + 120 * 1000;
    // The window is 60 rows long, from 03:00:00 to 03:01:58 after each day's start.
    if (sinceMidnight >= lostFrom && sinceMidnight < lostTo) {
      Row lost = Stateless(at, Kind::Refresh, SensorState::NoReply, true, setPoint);
      if (sinceMidnight == lostFrom) lost.event = record::kEventLost;
      maker.Add(lost);
      continue;
    }
    // A first-order lag towards the set point, and a little ripple.
    t1 += (setPoint - t1) * kPeriodMs / 60000.0;
    t2 += (setPoint - 2.0 - t2) * kPeriodMs / 90000.0;
    // Tenths, as the module sends them.
    const double ripple = 0.1 * std::sin(double(i) * 0.7);
    const auto tenths = [](double v) { return std::round(v * 10.0) / 10.0; };
    Row row = Reading(at, Kind::Refresh, tenths(t1 + ripple), tenths(t2 - ripple), setPoint);
    // The spike is left unrounded and without ripple.
    if (at == spikeUtcMs) row.sensors[0].celsius = t1 + spike;
    if (at == gapUtcMs) row.sensors[0] = {SensorState::Open, std::nullopt};
    if (sinceMidnight == lostTo) row.event = record::kEventBack;
    maker.Add(row);
    // Flushing every 20,000 rows bounds the pending bytes.
    if (i % 20000 == 0) maker.Flush();
  }
  maker.Flush();
}

RecordMaker::HourMarks RecordMaker::Hour(const QString& folder, int64_t startUtcMs) {
  RecordMaker maker(folder);
  maker.SetLimits(15.0, 65.0);
  HourMarks marks{};
  const auto key = [](int64_t ms) { return double(ms) / 1000.0; };
  maker.Add(Stateless(startUtcMs, Kind::Start, SensorState::None, true, std::nullopt));
  marks.start = key(startUtcMs);
  double setPoint = 40.0, t1 = 21.0, t2 = 20.5;
  const auto tenths = [](double v) { return std::round(v * 10.0) / 10.0; };
  for (int i = 0; i < 1800; ++i) {
    // Row i is 1 + 2i seconds in: i=600 is 1201 s (minute 20), i=1050 is 2101 s (minute 35), and
    // i=1200 is 2401 s (minute 40).
    const int64_t at = startUtcMs + 1000 + int64_t(i) * 2000;
    Row row;
    // 150 rows with no reply, and the temperatures are frozen meanwhile.
    if (i >= 1050 && i < 1200) {
      row = Stateless(at, Kind::Refresh, SensorState::NoReply, true, setPoint);
      if (i == 1050) {
        row.event = record::kEventLost;
        marks.lost = key(at);
      }
      maker.Add(row);
      continue;
    }
    // Set before the lag step, so the Set row already moves towards 60.
    if (i == 600) setPoint = 60.0;
    t1 += (setPoint - t1) * 2.0 / 60.0;
    t2 += (setPoint - 1.5 - t2) * 2.0 / 150.0;
    row = Reading(at, i == 600 ? Kind::Set : Kind::Refresh, tenths(t1), tenths(t2), setPoint);
    if (i == 0 || i == 600) row.event = record::kEventSetSent;
    if (i == 600) marks.set = key(at);
    if (i == 1200) {
      row.event = record::kEventBack;
      marks.back = key(at);
    }
    maker.Add(row);
  }
  // 1 + 3600 s after the start, one period past the last row.
  const int64_t stop = startUtcMs + 1000 + 1800 * 2000;
  maker.Add(Stateless(stop, Kind::Stop, SensorState::None, true, setPoint));
  marks.stop = key(stop);
  return marks;
}
