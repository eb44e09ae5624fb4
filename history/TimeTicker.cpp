#include "history/TimeTicker.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <vector>

namespace history {

namespace {

constexpr double kDay = 86400;
// Steps a person reads at a glance, in seconds.
// Up to a year a tick: a year's range has some five ticks, where four
// weeks would crowd thirteen dated labels into one another.
constexpr double kSteps[] = {
    1,        2,        5,         10,        15,        30,         60,         120,       300,
    600,      900,      1800,      3600,      7200,      10800,      21600,      43200,     kDay,
    2 * kDay, 7 * kDay, 14 * kDay, 28 * kDay, 56 * kDay, 112 * kDay, 182 * kDay, 364 * kDay};

QDateTime LocalAt(double key) {
  return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(key * 1000)));
}

}  // namespace

double TimeTicker::getTickStep(const QCPRange& range) {
  const double wanted = range.size() / std::max(tickCount(), 1);
  step_ = kSteps[std::size(kSteps) - 1];
  for (double step : kSteps)
    if (step >= wanted) {
      step_ = step;
      break;
    }
  return step_;
}

QVector<double> TimeTicker::createTickVector(double tickStep, const QCPRange& range) {
  QVector<double> ticks;
  if (!(range.size() > 0) || range.size() / tickStep > 1000) return ticks;
  // Day by day in local time: within a day at multiples of the step since
  // its local midnight, across days at midnights a whole number of days
  // apart (counted from the epoch's day, so that ticks do not move while
  // panning).
  QDate day = LocalAt(range.lower).date().addDays(-1);
  const QDate lastDay = LocalAt(range.upper).date().addDays(1);
  for (; day <= lastDay; day = day.addDays(1)) {
    if (tickStep >= kDay) {
      const qint64 days = qint64(tickStep / kDay);
      if (day.toJulianDay() % days != 0) continue;
      const double key = double(day.startOfDay().toMSecsSinceEpoch()) / 1000.0;
      if (key >= range.lower && key <= range.upper) ticks.append(key);
      continue;
    }
    // The round times of the day's wall clock, and the instants a whole
    // number of steps after its midnight where they read round too: the
    // first finds 06:00 after a DST change, the second the hour that a
    // change back repeats.
    const QDateTime midnight = day.startOfDay();
    const QDateTime nextMidnight = day.addDays(1).startOfDay();
    const qint64 from = midnight.toMSecsSinceEpoch(), to = nextMidnight.toMSecsSinceEpoch();
    std::vector<qint64> candidates;
    for (double s = 0; s < kDay; s += tickStep) {
      candidates.push_back(QDateTime(day, QTime(0, 0).addSecs(int(s))).toMSecsSinceEpoch());
      candidates.push_back(from + qint64(s * 1000));
    }
    std::sort(candidates.begin(), candidates.end());
    for (qint64 ms : candidates) {
      if (ms < from || ms >= to) continue;
      const QTime local = QDateTime::fromMSecsSinceEpoch(ms).time();
      if (std::fmod(local.msecsSinceStartOfDay() / 1000.0, tickStep) != 0) continue;
      const double key = double(ms) / 1000.0;
      if (key < range.lower || key > range.upper) continue;
      if (!ticks.isEmpty() && key <= ticks.back()) continue;
      ticks.append(key);
    }
  }
  return ticks;
}

QString TimeTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
  const QDateTime at = LocalAt(tick);
  // Weeks apart and more, the weekday says nothing and only widens the label.
  if (step_ >= 28 * kDay) return at.toString(QStringLiteral("yyyy-MM-dd"));
  if (step_ >= kDay) return at.toString(QStringLiteral("ddd yyyy-MM-dd"));
  return at.toString(step_ < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QVector<QString> TimeTicker::createLabelVector(const QVector<double>& ticks, const QLocale& locale,
                                               QChar formatChar, int precision) {
  QVector<QString> labels;
  QDate previous;
  for (double tick : ticks) {
    QString label = getTickLabel(tick, locale, formatChar, precision);
    const QDate day = LocalAt(tick).date();
    if (step_ < kDay && day != previous)
      label += u'\n' + day.toString(QStringLiteral("ddd yyyy-MM-dd"));
    previous = day;
    labels.append(label);
  }
  return labels;
}

}  // namespace history
