#include "record/WallClock.h"

#include <time.h>

#include <QDateTime>

namespace record {

int WallClock::OffsetSeconds(int64_t utcMs) {
  // Whole seconds rounded down, so that an instant before 1970 falls in the
  // right second too.
  const time_t seconds = static_cast<time_t>(utcMs / 1000 - (utcMs % 1000 < 0 ? 1 : 0));
  // localtime_r reads the zone only once; tzset picks up a changed TZ.
  tzset();
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

int64_t SystemWallClock::NowUtcMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

int64_t SystemWallClock::SteadyMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QDate LocalDate(int64_t utcMs, int offsetSeconds) {
  return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, offsetSeconds).date();
}

}  // namespace record
