/*
 * Builds the plot's lines and event marks either by replaying rows through a record::LineMaker or
 * by laying out day summaries bucket by bucket. Append keeps rows_ sorted by utcMs and feeds each
 * row to Take, whose Sink writes the maker's output into lines_ and events_. AppendSummary works
 * only while no rows are held, and it carries lastKey_ and last_ from one day to the next. Tail,
 * Span, RowsBetween and RowNear read whichever of the two states is held.
 */
#include "history/RecordModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace history {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The alarms' kinds in a few words.
struct Name {
  const char* word;
  const char* name;
};
// AlarmName looks kinds up here; a kind not listed keeps its own word, with underscores as spaces.
constexpr Name kNames[] = {{"band_not_reached", "band not reached"},
                           {"limit_high", "high limit"},
                           {"limit_low", "low limit"},
                           {"lost", "module lost"},
                           {"set_not_reached", "set not reached"},
                           {"back", "press Set"},
                           {"program_guard", "off the plan"}};

void Push(Line& line, double key, double value) {
  line.keys.push_back(key);
  line.values.push_back(value);
}

}  // namespace

// Built afresh for each row and handed to the maker: each point goes to the end of lines_[id], and
// each event becomes an EventMark with its alarm named.
class RecordModel::Sink : public record::LineSink {
 public:
  explicit Sink(RecordModel& model) : model_(model) {}
  void Point(record::LineId id, double key, double value) override {
    Push(model_.lines_[id], key, value);
  }
  void Event(const record::LineEvent& e) override {
    model_.events_.push_back(
        {e.key, e.word, e.alarm ? AlarmName(e.alarmKind, e.alarmSensor) : QString(), e.note});
  }

 private:
  RecordModel& model_;
};

void RecordModel::Clear() {
  // Freed, not kept for the next rows: a model of many days made anew for
  // a few must not hold the many.
  rows_ = std::vector<record::Row>();
  for (Line& line : lines_) line = Line();
  events_ = std::vector<EventMark>();
  maker_.Reset();
  summarised_ = false;
  dual_ = false;
  // NaN in every slot means the first summary day after a Clear draws no break before itself.
  std::fill(std::begin(last_), std::end(last_), kNaN);
  firstKey_ = lastKey_ = 0;
}

void RecordModel::Append(std::vector<record::Row> rows) {
  if (rows.empty()) return;
  // A model holding summaries has no rows, so the first batch of rows also drops the summaries and
  // resets the maker.
  if (rows_.empty()) Clear();
  if (rows_.empty()) {  // the first batch: taken as it is, not copied
    rows_ = std::move(rows);
    for (const record::Row& row : rows_) Take(row);
    return;
  }
  // Only the batch's first row is compared, since the batch itself is taken as sorted; at or after
  // the newest held row, its rows go straight to the maker one by one.
  const bool inOrder = rows.front().utcMs >= rows_.back().utcMs;
  if (inOrder) {
    rows_.reserve(rows_.size() + rows.size());
    for (record::Row& row : rows) {
      Take(row);
      rows_.push_back(std::move(row));
    }
    return;
  }
  const size_t old = rows_.size();
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  // Both halves are sorted, so a merge restores time order, but the maker's state no longer
  // matches the rows, so every line is replayed from the first row.
  std::inplace_merge(rows_.begin(), rows_.begin() + std::ptrdiff_t(old), rows_.end(),
                     [](const record::Row& a, const record::Row& b) { return a.utcMs < b.utcMs; });
  Rebuild();
}

void RecordModel::Rebuild() {
  // Moved out because Clear frees rows_, then moved back before the replay.
  std::vector<record::Row> rows = std::move(rows_);
  Clear();
  rows_ = std::move(rows);
  for (const record::Row& row : rows_) Take(row);
}

void RecordModel::Take(const record::Row& row) {
  Sink sink(*this);
  maker_.Take(row, sink);
}

void RecordModel::AppendSummary(const record::DaySummary& day, int level) {
  if (day.rows == 0 || !rows_.empty()) return;
  if (!summarised_) {
    Clear();
    summarised_ = true;
    firstKey_ = day.firstKey;
  } else if (day.opensRun || day.firstKey - lastKey_ > record::kLongestStep) {
    // The break between two days, where the rows would have made one.
    for (int id = 0; id < kLines; ++id) {
      // A line with no value at the previous day's end gets no break; a step line first repeats
      // its last value at lastKey_, so its step reaches that day's end before breaking.
      if (std::isnan(last_[id])) continue;
      if (record::IsStepLine(id)) Push(lines_[id], lastKey_, last_[id]);
      Push(lines_[id], lastKey_, kNaN);
    }
  }
  // Each bucket as its first, lowest, highest and last points and its
  // breaks, in time order.
  for (int sensor = 0; sensor < 2; ++sensor) {
    Line& line = lines_[sensor];
    for (const record::SummaryBucket& b : day.buckets[level][sensor]) {
      // Room for four values when the bucket has rows, plus one or two breaks.
      std::pair<float, double> points[6];
      int n = 0;
      if (b.count > 0) {
        points[n++] = {b.firstAt, b.first};
        points[n++] = {b.lowAt, b.low};
        points[n++] = {b.highAt, b.high};
        points[n++] = {b.lastAt, b.last};
      }
      if (b.breaks > 0) {
        points[n++] = {b.breakFirstAt, kNaN};
        if (b.breaks > 1) points[n++] = {b.breakLastAt, kNaN};
      }
      // A break sorts after a value at the same instant, as the rows made it.
      std::stable_sort(points, points + n, [](const auto& x, const auto& y) {
        return x.first < y.first ||
               (x.first == y.first && !std::isnan(x.second) && std::isnan(y.second));
      });
      for (int i = 0; i < n; ++i) {
        const double key = b.start + double(points[i].first);
        // A one-row bucket, whose first, low, high and last share an offset and value, draws one
        // point: repeats of the previous offset with an equal value, or both NaN, are skipped.
        if (i > 0 && points[i].first == points[i - 1].first &&
            (points[i].second == points[i - 1].second ||
             (std::isnan(points[i].second) && std::isnan(points[i - 1].second))))
          continue;
        Push(line, key, points[i].second);
      }
    }
  }
  for (const record::StepPoint& p : day.steps) Push(lines_[p.line], p.key, p.value);
  for (const record::LineEvent& e : day.events)
    events_.push_back(
        {e.key, e.word, e.alarm ? AlarmName(e.alarmKind, e.alarmSensor) : QString(), e.note});
  lastKey_ = day.lastKey;
  std::copy(std::begin(day.last), std::end(day.last), std::begin(last_));
  dual_ = dual_ || day.dual;
}

QString AlarmName(const record::Row& row) {
  return AlarmName(row.alarmKind, row.alarmSensor);
}

QString AlarmName(const QString& kind, std::optional<int> sensor) {
  QString name = kind;
  // A listed kind replaces this whole, so "limit_high" with sensor 2 gives "high limit S2", while
  // an unlisted "a_b" gives "a b".
  name.replace(u'_', u' ');  // a later version's kind, as it reads
  for (const Name& n : kNames)
    if (kind == QLatin1String(n.word)) name = QString::fromLatin1(n.name);
  if (sensor) name += QStringLiteral(" S%1").arg(*sensor);
  return name;
}

std::optional<std::pair<double, double>> RecordModel::Tail(LineId id) const {
  if (summarised_) {
    // From summaries the tail is the last day's final key and value; a sensor line, or one whose
    // last value is NaN, has none.
    if (!IsStep(id) || std::isnan(last_[id])) return std::nullopt;
    return std::make_pair(lastKey_, last_[id]);
  }
  if (!IsStep(id) || std::isnan(maker_.Last(record::LineId(id))) || rows_.empty())
    return std::nullopt;
  return std::make_pair(KeyOf(rows_.back()), maker_.Last(record::LineId(id)));
}

std::optional<std::pair<double, double>> RecordModel::Span() const {
  if (summarised_) return std::make_pair(firstKey_, lastKey_);
  if (rows_.empty()) return std::nullopt;
  return std::make_pair(KeyOf(rows_.front()), KeyOf(rows_.back()));
}

std::pair<double, double> NewestRange(std::pair<double, double> span, double most) {
  constexpr double kNarrowest = 60;
  const double to = span.second;
  // Span (980, 1000) with most 300: the max gives 980 and the min pulls it back to 940, so the
  // range is (940, 1000).
  return {std::min(std::max(span.first, to - most), to - kNarrowest), to};
}

std::pair<size_t, size_t> RecordModel::RowsBetween(double from, double to) const {
  // Half-open indices: lower_bound finds the first key at or above from, and upper_bound the first
  // key above to; the two are equal when no row lies in range.
  const auto first = std::lower_bound(rows_.begin(), rows_.end(), from,
                                      [](const record::Row& r, double k) { return KeyOf(r) < k; });
  const auto last = std::upper_bound(first, rows_.end(), to,
                                     [](double k, const record::Row& r) { return k < KeyOf(r); });
  return {size_t(first - rows_.begin()), size_t(last - rows_.begin())};
}

const record::Row* RecordModel::RowNear(double key, double within) const {
  const auto [at, end] = RowsBetween(key, std::numeric_limits<double>::infinity());
  (void)end;
  const record::Row* best = nullptr;
  // The candidates are the first row at or after key and the one before it; when at is 0, at − 1
  // wraps to the largest size_t, and the size check skips it.
  for (size_t i : {at, at - 1}) {
    if (i >= rows_.size()) continue;
    const double distance = std::abs(KeyOf(rows_[i]) - key);
    if (distance <= within && (!best || distance < std::abs(KeyOf(*best) - key))) best = &rows_[i];
  }
  return best;
}

}  // namespace history
