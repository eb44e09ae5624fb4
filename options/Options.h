// Quorvin's command line and settings, read before the window exists.
//
// main() uses them in this order:
//
//   options::SetIdentity(version);              // names for QSettings & co.
//   const auto parsed = options::ParseCommandLine(options::ArgumentsOf(argc, argv), version);
//   if (parsed.exitStatus) return options::Answer(parsed);   // --help, --version, a bad line
//   const auto display = options::CheckDisplay(parsed.options);          // options/DisplayCheck.h
//   if (!display.available) return options::NoDisplay(display);          // one line, status 1
//   QApplication qt(argc, argv);            // takes Qt's own options out of argv
//   const options::Settings settings = options::LoadSettings(parsed.options);
//
// Nothing here needs a QCoreApplication or a display, so --help and
// --version answer on a text console and over ssh.
//
// Settings live in ~/.config/quorvin/quorvin.conf ($XDG_CONFIG_HOME), with
// /etc/xdg/quorvin/quorvin.conf (each folder of $XDG_CONFIG_DIRS) behind it
// for what the user's file leaves out. Quorvin reads them and writes
// nothing into them, except the [alarms] keys the operator changes and
// applies in the Alarms dialog (options/SettingsFile.h: only those lines).
// What it remembers (the set point for the start-up) is no setting and
// goes into a state file of its own (StateFilePath). A ';' starts a
// comment:
//
//   [record]
//   enabled=true        ; false: no record (the lock is still taken)
//   days_kept=90        ; whole days, 0 = keep every day
//   folder=/path        ; absolute, or ~/...; default: the data folder's
//                       ; quorvin/record
//   [status]
//   folder=/path        ; the status files' folder; default: quorvin/ in
//                       ; the data folder
//
// An option given on the command line overrides its setting. A bad value
// is said once, naming its key, and the default is used instead.
#ifndef QUORVIN_OPTIONS_OPTIONS_H
#define QUORVIN_OPTIONS_OPTIONS_H

#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "options/Module.h"

namespace options {

class ReadableSettings;

// The exit status of a command line that Quorvin does not take.
inline constexpr int kExitUsage = 2;

// Quorvin's state folder: the first of $STATE_DIRECTORY when a service
// manager gives one, else $XDG_STATE_HOME/quorvin (~/.local/state/quorvin
// when it is unset or not absolute). Not created.
QString StateFolder();

// What the command line asks for. Qt's own options (-platform, -style, ...)
// are accepted and left in argv for Qt; the two that tell where the window
// would go are kept here for CheckDisplay.
struct CommandLine {
  bool noRecord = false;     // --no-record
  QString recordFolder;      // --record-folder, made absolute; empty when not given
  QString statusFolder;      // --status-folder, made absolute; empty when not given
  QString platform;          // Qt's -platform, empty when not given
  QString display;           // Qt's -display, empty when not given
  bool listModules = false;  // --list-modules
  bool service = false;      // --service: no display needed, no box waits
  // As ParseCommandLine was given it, with --module's name, --serial and
  // --port (which override the module's settings group).
  ModuleProfile module;
};

struct ParsedCommandLine {
  // Set when the program ends at once with this status after printing
  // `text`: 0 for --help and --version (to standard output), kExitUsage for
  // a command line it does not take (to standard error).
  std::optional<int> exitStatus;
  QString text;  // with its line ends
  CommandLine options;
};

// argv as text, the program's name first.
QStringList ArgumentsOf(int argc, char** argv);

// One line on standard error, after the program's name ("quorvin: ...").
void ToStandardError(const QString& line);

// Reads the command line of the program started for `module`, whose help
// it gives. Needs no QCoreApplication and touches no file. Relative folders
// are taken from the current folder.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& version,
                                   const ModuleProfile& module = {});

// Prints a ParsedCommandLine's text where it belongs and returns its exit
// status (0 when there is none).
int Answer(const ParsedCommandLine& parsed);

// Sets the organisation and application name ("quorvin", so that settings
// are not filed under "Unknown Organization") and the version. Call first.
void SetIdentity(const QString& version);

// The settings in force: the settings files, then the command line.
struct Settings {
  bool record = true;
  int daysKept = 0;        // record::kDefaultDaysKept unless set
  QString recordFolder;    // absolute
  QString statusFolder;    // absolute
  QString lockPath;        // the one-writer lock (not a setting)
  QString moduleLockPath;  // the module's lock (ModuleLockPath)
  // The module this copy drives, its bridge's address completed from its
  // settings group.
  ModuleProfile module;
  // Set when the program must not start: one line saying why (a named
  // module that no group and no --serial or --port describes, or a group's
  // bad port). The program says it and ends with kExitUsage.
  QString refusal;
  // The settings files that are there but could not be read (each said
  // once by LoadSettings); their settings are left out.
  QStringList unreadableFiles;
  // Where the control socket listens (the program's main sets it from the
  // run's kind and module); empty: no control socket.
  QString controlSocket;
  // Run as a service (--service): no window shown, no box waits, the
  // control socket open to its group.
  bool service = false;
  // Where the picture goes; empty: the user's data folder. A service's
  // files are all in its state folder ($STATE_DIRECTORY): the record in
  // record/, the status files and the picture beside it.
  QString pictureFolder;
  // The folders the record's writer makes are readable by the group too
  // (mode 0750, a service's, whose group may read its files), else the
  // user's alone (0700).
  bool groupReadable = false;
};

// Where a complaint about a bad setting goes: one line, without the
// program's name or a line end.
using Complain = std::function<void(const QString& line)>;

// Reads the settings from `store` and lays the command line over them; the
// folders and the lock are the command line's module's. A
// bad value (a word that is not true or false, days out of 0..36500, a
// folder that is not absolute) is complained about once, naming its key,
// and the default is used.
Settings ResolveSettings(QSettings& store, const CommandLine& options, const Complain& complain);

// ResolveSettings on the user's settings file, with the system-wide ones
// behind it. A settings file that is there but cannot be read (a folder, no
// read permission) is complained about once, naming it, and listed in
// unreadableFiles; the rest is read as usual. Empty `complain`: "quorvin:
// <line>" to standard error. Call after SetIdentity.
// `files`, when given, is the store read (main keeps it for the alarms'
// settings, so that a large file is read once); otherwise one of its own.
Settings LoadSettings(const CommandLine& options, const Complain& complain = {},
                      ReadableSettings* files = nullptr);

}  // namespace options

#endif
