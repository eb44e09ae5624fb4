// quorvin --list-modules: the USB bridges the driver library sees, one line
// each, without opening any, so that another instrument's bridge is never
// spoken to.
#ifndef QUORVIN_APP_MODULELISTING_H
#define QUORVIN_APP_MODULELISTING_H

#include <QSettings>
#include <QString>
#include <QStringList>

#include "options/Options.h"

namespace app {

// The lines for the bridges listed (header first): serial number, USB port
// path, description, device node, the module a settings group (or the
// default module's rule) makes of it, and whether it looks free, in use
// (its module's lock is held: by whom) or not permitted (this user may not
// open its node). Fields are separated by tabs; an unknown one is "-".
// With no bridge, one line saying so. `profile` tells real from simulated
// modules (their locks differ); `store`'s [module.NAME] groups name the
// modules.
QStringList ModuleListing(QSettings& store, const options::ModuleProfile& profile);

}  // namespace app

#endif
