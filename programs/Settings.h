// The [programs] settings, read as every group of the settings files is: the
// values in force and one line for each key that was not usable.
#ifndef QUORVIN_PROGRAMS_SETTINGS_H
#define QUORVIN_PROGRAMS_SETTINGS_H

#include <QSettings>
#include <QStringList>
#include <cstdint>

#include "programs/Runner.h"

namespace programs {

struct Settings {
  // How old a saved program may be, in seconds, and still go on after a
  // restart (resume_within_s: 1 to 604800).
  int64_t resumeWithinS = kDefaultResumeWithinS;
};

struct ParsedSettings {
  Settings settings;
  // One line per key that was not usable, naming it and the value used in
  // its place; empty when all were.
  QStringList messages;
};

// Reads [programs] of `file`. Leaves `file`'s current group as it was.
ParsedSettings ReadSettings(const QSettings& file);

}  // namespace programs

#endif
