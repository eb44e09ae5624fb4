#include "platform/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdio>

namespace platform {

void LogWithPriority(LogPriority priority, const QString& text) {
  QString line = text;
  line.replace(u'\r', u' ').replace(u'\n', u' ');
  std::fprintf(stderr, "<%d>quorvin: %s\n", int(priority), line.toLocal8Bit().constData());
  std::fflush(stderr);
}

void NotifyReady() {
  sd_notify(0, "READY=1");
}

void NotifyReloading() {
  sd_notify(0, "RELOADING=1");
}

void NotifyWatchdog() {
  sd_notify(0, "WATCHDOG=1");
}

uint32_t WatchdogPeriodMs() {
  uint64_t usec = 0;
  // > 0 only when the watchdog is on and meant for this process.
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
  const uint64_t ms = usec / 2000;
  return ms == 0 ? 1 : uint32_t(ms > UINT32_MAX ? UINT32_MAX : ms);
}

}  // namespace platform
