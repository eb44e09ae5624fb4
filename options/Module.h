// Which module a copy of Quorvin drives, and every name that follows from
// it: its files, folders, title, settings group and lock. Qt Core only;
// needs no QCoreApplication.
#ifndef QUORVIN_OPTIONS_MODULE_H
#define QUORVIN_OPTIONS_MODULE_H

#include <QString>
#include <QStringList>

#include "platform/ModuleName.h"

namespace options {

// Which module this copy of the program drives: the real one, or the
// simulated one that quorvin-sim puts in front of it (its launcher sets
// kSimulatedVariable to 1 in the program's environment). Every file the
// program writes takes its name and folder from here, so that training on
// the simulated module never writes into the real module's files, and its
// files say what they are:
//
//                      real module                 simulated module
//   picture            DATA/Webpict.jpg            DATA/Webpict-sim.jpg
//   own folder         DATA/quorvin                DATA/quorvin/sim
//   (the lock, the record, the status files by default)
//   status files       status.json, quorvin.prom   status-sim.json,
//                                                  quorvin-sim.prom, both
//                                                  marked as simulated
//   set point kept     the settings file           STATE/quorvin/sim
//   window title       the module's caption        ... " (simulated)"
//
// DATA is $XDG_DATA_HOME (~/.local/share), STATE $XDG_STATE_HOME
// (~/.local/state). The settings record/folder and status/folder name the
// real module's folders; the simulated module's move only with its own
// command line.
inline constexpr char kSimulatedVariable[] = "QUORVIN_SIMULATED";

struct ModuleProfile {
  bool simulated = false;
  // The module's name (--module); empty for the default module, the bridge
  // with the serial number "S9040401". Named modules' files add "-NAME"
  // (after "-sim" for a simulated one): Webpict-bath.jpg, quorvin-bath.prom;
  // their record is the record folder's subfolder NAME.
  QString name;
  // The bridge a named module opens: its serial number and/or its USB port
  // path ("1-1.4"), from its settings group or --serial and --port. Empty
  // for the default module.
  QString serial;
  QString port;
  // The USB ports that other modules' groups name: the default module never
  // opens a bridge in one of them.
  QStringList portsOfOthers;
  // Where the module's window stands among the lab's, so that two started
  // together do not open on top of each other: 0 for the default module, a
  // named module 1 + the number of [module.NAME] groups before its own (or
  // after them all, without a group).
  int place = 0;

  bool Named() const { return !name.isEmpty(); }
  // The name files, labels and lists give the module: its name, or
  // "default".
  QString Label() const;

  // The command that started the program, for its help and its complaints.
  QString Command() const;
  // Put after the window's title: empty for the real module.
  QString TitleSuffix() const;
  // The name of one of the real module's files, as this module's: the same
  // name, or "-sim" before its extension ("quorvin.prom" gives
  // "quorvin-sim.prom").
  QString FileName(const QString& realName) const;
  // This module's folder within one of Quorvin's folders (the data
  // folder's quorvin/, the state folder's quorvin/): that folder, or its
  // sim/ subfolder.
  QString Folder(const QString& quorvinFolder) const;
};

// The module that the environment names: simulated when kSimulatedVariable
// is "1". Read once, in main().
ModuleProfile ModuleFromEnvironment();

// The longest module name.
inline constexpr int kModuleNameMax = platform::kModuleNameMax;
// Why `name` cannot name a module (letters, digits, '-' and '_', at most
// kModuleNameMax of them; "default" is the default module's; "sim" and
// "sim-..." the simulated module's), or empty when it can.
QString ModuleNameFault(const QString& name);
// Why `port` is not a USB port path as the kernel writes one (bus, '-',
// then the hub ports joined by '.': "1-1.4"), or empty when it is.
QString PortPathFault(const QString& port);
// A module's settings group: "module.NAME".
QString ModuleGroup(const QString& name);

// Where the lock of the module `module` lives (platform/HolderLock.h): one
// for the whole system for a module on a real bridge, so that every user's
// copies (and a service's) keep out of each other's module:
// $QUORVIN_LOCK_DIR (made when missing; for tests), else the package's
// /run/lock/quorvin when it is there, else /run/lock, as
// quorvin-module-LABEL.lock. The simulated module, which each program has
// to itself, keeps its lock in its own folder.
QString ModuleLockPath(const ModuleProfile& module);

}  // namespace options

#endif
