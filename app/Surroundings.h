// How one run of Quorvin meets what is around it, apart from the program
// object: the look of its windows, where its boxes go, the signals it
// answers and, as a service, what it tells the service manager. main()
// calls these in this order; each runs on the window thread.
#ifndef QUORVIN_APP_SURROUNDINGS_H
#define QUORVIN_APP_SURROUNDINGS_H

#include <memory>
#include <optional>

#include "app/Program.h"
#include "options/Options.h"
#include "platform/Context.h"

namespace app {

// quorvin --list-modules: prints the bridges (app/ModuleListing.h) with no
// window and no display, opening none. Returns the exit status, 0.
int PrintModuleListing(int argc, char** argv, const options::ModuleProfile& module);

// The desktop's display is checked (a missing one said in one line: the
// exit status, 1); a service draws off screen and needs none. Call before
// the QApplication exists. Nothing when the run may go on; then `held` is
// the check's connection to the display, to be dropped once the
// QApplication exists (options/DisplayCheck.h says why).
std::optional<int> PrepareDisplay(const options::CommandLine& line, std::shared_ptr<void>& held);

// The menu entry's name, the icon and the one style the layout was drawn
// for. Call once the QApplication exists.
void SetLook();

// A box's text as one line of a service's journal: its lines joined as
// sentences, and the window's "restart" advice replaced by what a service
// does (it looks for its module again by itself).
QString JournalLine(const QString& box);

// A desktop's boxes wait for a click and are said on standard error too; a
// service's never wait: each is one line with its priority for the journal.
void RouteBoxes(platform::Context& context, bool service);

// Ctrl-C and SIGTERM close the window as its close box does (the module
// gets its stop frames); a service's SIGHUP reads its settings again and
// its readiness and watchdog go to the service manager. `program` must
// outlive the run.
void AnswerSignals(Program& program, const options::CommandLine& options);

}  // namespace app

#endif
