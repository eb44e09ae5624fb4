// quorvin-web's command line: the server, or the accounts and tokens of
// its users file (docs/web.md). Returns the exit status.
#ifndef QUORVIN_WEB_COMMAND_H
#define QUORVIN_WEB_COMMAND_H

#include <QStringList>
#include <cstdio>

namespace web {

// Exit statuses: 0 done, 1 it could not be done (a file, a refusal), 2 a
// command line it does not understand.
int RunUserCommand(const QStringList& arguments, FILE* in, FILE* out, FILE* err);

}  // namespace web

#endif
