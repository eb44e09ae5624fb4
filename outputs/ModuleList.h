// modules.json: the modules running on this PC, each listed by its own
// program in its status folder (the format: docs/several-modules.md). The
// list is rewritten whole under a lock each program holds only while it
// rewrites it, so that programs starting and stopping side by side never
// lose each other's entries; entries whose program no longer runs are
// dropped at every rewrite.
//
// Runs on the window thread; each call touches two small files and waits
// at most about a second for another program's rewrite.
#ifndef QUORVIN_OUTPUTS_MODULELIST_H
#define QUORVIN_OUTPUTS_MODULELIST_H

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace outputs {

inline constexpr char kModuleListName[] = "modules.json";

// One running module, as modules.json lists it.
struct ModuleEntry {
  QString module;  // its name; "default" for the default module
  QString serial;  // the serial number it was told to open; empty when none
  QString port;    // the USB port path it was told to open; empty when none
  bool simulated = false;
  QString picture;     // the picture's file name in the data folder
  QString status;      // status.json's name in the status folder
  QString prometheus;  // the Prometheus file's name there
  int64_t pid = 0;
  QString user;
  QDateTime since;  // when the program started
};

// Puts `entry` into `folder`'s modules.json (in place of any entry of the
// same pid, or of the same module, simulated or not), dropping entries of programs that
// have ended. False, with `why` when given, when the list cannot be read
// or written; the list is then left as it was.
bool ListModule(const QString& folder, const ModuleEntry& entry, QString* why = nullptr);
// Takes the entry of program `pid` out of `folder`'s modules.json. False,
// with `why`, as above.
bool UnlistModule(const QString& folder, int64_t pid, QString* why = nullptr);

}  // namespace outputs

#endif
