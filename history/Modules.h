// The modules a record folder holds. The default module's day files are in
// the folder itself; a named module's in the subfolder of its name (the
// record folder R gives R/bath for the module "bath"), as the program
// writes them.
#ifndef QUORVIN_HISTORY_MODULES_H
#define QUORVIN_HISTORY_MODULES_H

#include <QString>
#include <QStringList>

namespace history {

// The module the program runs without --module; its record is the record
// folder itself.
inline constexpr char kDefaultModule[] = "default";

// Whether `name` names a module as the program takes it: 1 to 32 ASCII
// letters, digits, '-' and '_'. kDefaultModule is one.
bool IsModuleName(const QString& name);

// The folder of `module`'s record within the record folder `folder`:
// `folder` itself for the default module, else its subfolder of that name.
// `module` must be a module's name.
QString ModuleFolder(const QString& folder, const QString& module);

// The modules with a record in `folder`: kDefaultModule first (always),
// then each subfolder whose name is a module's name other than the default
// one's and that holds a day file, in name order. Reads the folder's
// listing and each such subfolder's; a folder that cannot be read holds
// none.
QStringList ModulesIn(const QString& folder);

}  // namespace history

#endif
