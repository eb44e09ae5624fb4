// The program file a person writes: NAME.program, one statement a line,
// "#" to the line's end a comment, temperatures in °C with "." as the
// decimal point, durations as 90s, 15min, 2h, 1h30min, 2d:
//
//   band 0.5                   hold band in °C (once; optional)
//   guard 3.0                  off the plan by more than this: pause, alarm (once)
//   ramp 37.0 at 1.0/min       from sensor 1's reading at this rate (/s, /min, /h)
//   ramp 4.0 in 30min          from the reading, reaching the target after this long
//   hold 37.0 for 2h [within 1h]
//   end hold | end stop | end set 20.0       (once; default hold)
//   abort hold | abort stop | abort set 20.0 (once; default hold)
//   resume operator | resume auto            (once; default operator)
//
// Where the files are: the user's folder first, then the system's
// (ProgramFolders). Qt Core only; reading a folder is the only I/O.
#ifndef QUORVIN_PROGRAMS_PROGRAMFILE_H
#define QUORVIN_PROGRAMS_PROGRAMFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

#include "alarms/AlarmSettings.h"
#include "controller/Events.h"
#include "programs/Plan.h"

namespace programs {

// A file's fault: the line it is on (from 1; 0 for the file as a whole)
// and what is wrong, for a person.
struct Fault {
  int line = 0;
  QString what;
  // "line 3: ..." (or `what` alone for the file as a whole).
  QString Text() const;
};

// A fault's text (or any message that holds one) for someone other than
// root and the program's user: each quoted word of the file cut to
// kOthersQuoteMax characters, so that no more of a file than the start of
// its offending word reaches them.
inline constexpr int kOthersQuoteMax = 16;
QString FaultForOthers(const QString& text);

struct Parsed {
  std::optional<Plan> plan;  // none when the file breaks a rule
  Fault fault;               // the first rule broken
};

// Reads a program's file `bytes` (UTF-8) as the program `name`. The plan
// carries the checksum of `bytes`. Never throws; a refusal names the first
// line that breaks a rule.
Parsed ParseProgram(const QString& name, const QByteArray& bytes);

// A duration as the file writes it, in ms; none when it is not one (units
// d, h, min, s, largest first, each at most once, whole numbers, more than
// zero in all, at most a year).
std::optional<int64_t> ParseDuration(const QString& text);

// SHA-256 of a file's bytes, in hex.
QString Checksum(const QByteArray& bytes);

// Whether every temperature the plan sends (each step's target, an end or
// abort set) lies within the module's limits and within the alarms' limit
// temperatures. Returns the fault of the first line that does not; none
// when all do. With no limits read yet only the alarms' are checked.
std::optional<Fault> CheckLimits(const Plan& plan,
                                 const std::optional<controller::ModuleLimits>& module,
                                 const alarms::AlarmSettings& alarms);

// The longest a step may take, and so the slowest rate a file may write
// (0.1 °C in that time) and the shortest ramp "in" a time.
inline constexpr int64_t kLongestStepMs = 365LL * 24 * 3600 * 1000;
inline constexpr double kSlowestRatePerMs = 0.1 / static_cast<double>(kLongestStepMs);
inline constexpr int64_t kShortestRampMs = 2000;

// Whether every ramp at a rate can end within kLongestStepMs: the first
// from `fromC` (sensor 1's reading at the start; none: not checked), each
// later one from the step before it. Returns the fault of the first ramp
// that cannot; none when all can.
std::optional<Fault> CheckRampLengths(const Plan& plan, std::optional<double> fromC);

// The file extension of a program.
inline constexpr char kExtension[] = ".program";

// The folders programs are looked for in, first found first: a service's
// state folder's programs/ ($STATE_DIRECTORY, which systemd sets for a unit
// with StateDirectory=: /var/lib/quorvin/programs), the user's
// (~/.config/quorvin/programs, or $XDG_CONFIG_HOME's), then each of
// $XDG_CONFIG_DIRS' quorvin/programs (default /etc/xdg).
QStringList ProgramFolders();

// One program found in a folder.
struct Found {
  QString name;  // without the extension
  QString path;
};
// The programs in `folders`, by name; a name in an earlier folder hides the
// same name in a later one. Names are those of platform/ModuleName.h's kind:
// a file whose name has other characters is left out.
std::vector<Found> ListPrograms(const QStringList& folders);
// The path of program `name` in `folders`; empty when there is none.
QString FindProgram(const QStringList& folders, const QString& name);

// Reads and parses the file at `path`; the fault "the file cannot be read:
// ..." when it cannot be read. `bytes` (when given) gets the file's bytes.
Parsed LoadProgram(const QString& name, const QString& path, QByteArray* bytes = nullptr);

}  // namespace programs

#endif
