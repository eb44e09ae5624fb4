#include "history/RecordModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace history {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Rows further apart than this have a span without a reading between them.
constexpr double kLongestStep = 60.0;

// The alarms' kinds in a few words.
struct Name {
  const char* word;
  const char* name;
};
constexpr Name kNames[] = {{"band_not_reached", "band not reached"},
                           {"limit_high", "high limit"},
                           {"limit_low", "low limit"},
                           {"lost", "module lost"},
                           {"set_not_reached", "set not reached"},
                           {"back", "press Set"}};

void Push(Line& line, double key, double value) {
  line.keys.push_back(key);
  line.values.push_back(value);
}

}  // namespace

void RecordModel::Clear() {
  rows_.clear();
  for (Line& line : lines_) line = Line();
  events_.clear();
  dual_ = false;
  std::fill(std::begin(last_), std::end(last_), kNaN);
  lastKey_ = -std::numeric_limits<double>::infinity();
}

void RecordModel::Append(std::vector<record::Row> rows) {
  if (rows.empty()) return;
  if (rows_.empty()) Clear();
  if (rows_.empty()) {  // the first batch: taken as it is, not copied
    rows_ = std::move(rows);
    for (const record::Row& row : rows_) Take(row);
    return;
  }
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
  std::inplace_merge(rows_.begin(), rows_.begin() + std::ptrdiff_t(old), rows_.end(),
                     [](const record::Row& a, const record::Row& b) { return a.utcMs < b.utcMs; });
  Rebuild();
}

void RecordModel::Rebuild() {
  std::vector<record::Row> rows = std::move(rows_);
  Clear();
  rows_ = std::move(rows);
  for (const record::Row& row : rows_) Take(row);
}

void RecordModel::Take(const record::Row& row) {
  const double key = KeyOf(row);
  const double previous = lastKey_;
  lastKey_ = key;
  // A step line keeps its value up to the break: to this row, or at a new
  // run to the last row of the one before.
  const auto breakLine = [&](LineId id, double at) {
    if (!std::isnan(last_[id])) {
      if (IsStep(id)) Push(lines_[id], at, last_[id]);
      Push(lines_[id], at, kNaN);
    }
    last_[id] = kNaN;
  };
  if (row.kind == record::Kind::Start || key - previous > kLongestStep)
    for (int id = 0; id < kLines; ++id) breakLine(LineId(id), previous);

  for (int s = 0; s < 2; ++s) {
    const record::SensorCell& cell = row.sensors[size_t(s)];
    const LineId id = s == 0 ? kSensor1 : kSensor2;
    if (s == 1 && cell.state != record::SensorState::None) dual_ = true;
    switch (cell.state) {
      case record::SensorState::Reading:
        Push(lines_[id], key, *cell.celsius);
        last_[id] = *cell.celsius;
        break;
      case record::SensorState::Held:
        // What the window showed: the last whole reading, if this run had one.
        if (!std::isnan(last_[id])) Push(lines_[id], key, last_[id]);
        break;
      case record::SensorState::NoReply:
      case record::SensorState::Open:
        breakLine(id, key);
        break;
      case record::SensorState::None:
        break;
    }
  }

  const std::optional<double> steps[] = {row.setPoint, row.lowLimit, row.highLimit};
  for (int i = 0; i < 3; ++i) {
    const LineId id = LineId(kSetPoint + i);
    if (!steps[i]) {
      breakLine(id, key);
    } else if (*steps[i] != last_[id]) {
      Push(lines_[id], key, *steps[i]);
      last_[id] = *steps[i];
    }
  }

  if (row.kind == record::Kind::Start || row.kind == record::Kind::Stop)
    events_.push_back({key, record::KindWord(row.kind), QString()});
  if (!row.event.isEmpty())
    events_.push_back(
        {key, row.event, row.kind == record::Kind::Alarm ? AlarmName(row) : QString()});
}

QString AlarmName(const record::Row& row) {
  QString name = row.alarmKind;
  name.replace(u'_', u' ');  // a later version's kind, as it reads
  for (const Name& n : kNames)
    if (row.alarmKind == QLatin1String(n.word)) name = QString::fromLatin1(n.name);
  if (row.alarmSensor) name += QStringLiteral(" S%1").arg(*row.alarmSensor);
  return name;
}

std::optional<std::pair<double, double>> RecordModel::Tail(LineId id) const {
  if (!IsStep(id) || std::isnan(last_[id]) || rows_.empty()) return std::nullopt;
  return std::make_pair(KeyOf(rows_.back()), last_[id]);
}

std::optional<std::pair<double, double>> RecordModel::Span() const {
  if (rows_.empty()) return std::nullopt;
  return std::make_pair(KeyOf(rows_.front()), KeyOf(rows_.back()));
}

std::pair<double, double> NewestRange(std::pair<double, double> span, double most) {
  constexpr double kNarrowest = 60;
  const double to = span.second;
  return {std::min(std::max(span.first, to - most), to - kNarrowest), to};
}

std::pair<size_t, size_t> RecordModel::RowsBetween(double from, double to) const {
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
  for (size_t i : {at, at - 1}) {
    if (i >= rows_.size()) continue;
    const double distance = std::abs(KeyOf(rows_[i]) - key);
    if (distance <= within && (!best || distance < std::abs(KeyOf(*best) - key))) best = &rows_[i];
  }
  return best;
}

}  // namespace history
