// What quorvinctl answers without a running Quorvin: a program file
// checked as a start would check it, and which modules answer on this PC
// when the one asked for does not.
#ifndef QUORVIN_QUORVINCTL_OFFLINE_H
#define QUORVIN_QUORVINCTL_OFFLINE_H

#include <QString>
#include <QStringList>
#include <cstdio>

namespace quorvinctl {

// `quorvinctl program check FILE`: reads FILE (a path, or the name of a
// program in the programs' folders) with the rules of a start, the
// module's and the alarms' limits aside, which only the running module
// knows. Prints its steps on `out` and returns 0; a fault is one line on
// `err` naming the file and its line, the offending words in double quotes,
// and returns 3 (refused); a file that cannot be read, 6.
int CheckProgram(const QString& file, FILE* out, FILE* err);

// The modules whose control sockets take a connection now, in the service's
// folder and then the desktop run's, by name ("bath", "bath (simulated)"),
// each once. Connects to each socket and closes at once: a running Quorvin
// takes that as a client that asked nothing.
QStringList AnsweringModules();

}  // namespace quorvinctl

#endif
