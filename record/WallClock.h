// The wall time the record stamps its rows with, and a steady time that
// paces its flushes to disk. The program uses the system's clocks; tests put
// in a clock of their own, so that they can cross midnight or a change of
// daylight-saving time without waiting for one.
#ifndef QUORVIN_RECORD_WALLCLOCK_H
#define QUORVIN_RECORD_WALLCLOCK_H

#include <QDate>
#include <cstdint>

namespace record {

class WallClock {
 public:
  virtual ~WallClock() = default;

  // The present instant in milliseconds since 1970-01-01T00:00Z. May jump
  // forwards or backwards when the system's time is set.
  virtual int64_t NowUtcMs() = 0;

  // Milliseconds since an arbitrary start, never going backwards and not
  // moved by setting the system's time.
  virtual int64_t SteadyMs() = 0;

  // The local time's offset from UTC at the instant `utcMs`, in seconds
  // (east positive). This default follows the process's time zone (TZ,
  // else /etc/localtime), as the C library's localtime does.
  virtual int OffsetSeconds(int64_t utcMs);
};

// The system's real-time and monotonic clocks. Safe from any thread.
class SystemWallClock final : public WallClock {
 public:
  int64_t NowUtcMs() override;
  int64_t SteadyMs() override;
};

// The local date of the instant `utcMs` at the UTC offset `offsetSeconds`:
// the date a row's day file is named by.
QDate LocalDate(int64_t utcMs, int offsetSeconds);

}  // namespace record

#endif
