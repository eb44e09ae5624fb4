// What a program run by systemd tells its service manager (sd_notify), and
// its log lines with the journal's priority: the one place that knows
// libsystemd, so that nothing else includes its headers. Outside systemd
// (no $NOTIFY_SOCKET) every Notify call does nothing.
#ifndef QUORVIN_PLATFORM_SERVICEMANAGER_H
#define QUORVIN_PLATFORM_SERVICEMANAGER_H

#include <QString>
#include <cstdint>

namespace platform {

// syslog's priorities, as systemd reads them from a "<N>" prefix.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// One line on standard error, "<N>" first so that the journal files it
// under its priority: "<3>quorvin: text". Line ends in `text` become spaces.
void LogWithPriority(LogPriority priority, const QString& text);

// READY=1: the program runs and looks for its module.
void NotifyReady();
// RELOADING=1 as a reload starts, READY=1 when it ends.
void NotifyReloading();
// WATCHDOG=1, from the event loop.
void NotifyWatchdog();
// How often the watchdog must hear from the program (half of
// $WATCHDOG_USEC), in milliseconds; 0 when the unit has no watchdog or it
// is meant for another process.
uint32_t WatchdogPeriodMs();

}  // namespace platform

#endif
