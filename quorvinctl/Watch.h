// quorvinctl watch: the module's status as the program sends it, a line at
// each change, until the program closes the connection or quorvinctl is
// stopped.
#ifndef QUORVIN_QUORVINCTL_WATCH_H
#define QUORVIN_QUORVINCTL_WATCH_H

#include <QString>
#include <cstdio>

namespace quorvinctl {

// Asks for the watch on `fd` (connected to `path`) and prints each status:
// with `json` the socket's lines as they come, else one line for a person
// each (StatusLine). Each line is flushed at once, for a pipe. Returns the
// exit status: a failure's (no answer at all, an answer not understood),
// or kFailed when the program ends the watch (it has stopped).
int Watch(int fd, const QString& path, bool json, FILE* out, FILE* err);

}  // namespace quorvinctl

#endif
