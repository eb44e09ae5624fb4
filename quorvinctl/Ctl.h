// quorvinctl: one request to a running Quorvin over its module's control
// socket (docs/control-socket.md), its answer shown, and an exit status
// that says what came of it.
#ifndef QUORVIN_QUORVINCTL_CTL_H
#define QUORVIN_QUORVINCTL_CTL_H

#include <QStringList>
#include <cstdio>

#include "controlsocket/Protocol.h"

namespace quorvinctl {

// The exit statuses: a contract for scripts (docs/control-socket.md).
enum ExitStatus {
  kDone = 0,
  kFailed = 1,  // no answer in time, the connection broke, an answer not understood
  kUsage = 2,
  kRefused = 3,
  kBusy = 4,
  kNotReached = 5,
  kNoSuchModule = 6,
  kNoPermission = 7,
  kBadRequest = 8,  // the program did not understand the request (another version)
  kClosing = 9,     // the program was closing: the request was not carried out, or not to its end
  kTooManyConnections = 10,  // the program had every connection it takes open: try again
  kTimeout = 11,             // a set or a wait did not settle in its time
  kInterrupted = 12,         // another set point went out while a set or a wait waited
};

ExitStatus StatusOf(controlsocket::Result result);

// Says why on `err` ("quorvinctl: " and `why`, one line), and gives
// `status` to exit with.
int Fail(FILE* err, ExitStatus status, const QString& why);
// Why a connection to `path` that the program closed unanswered failed:
// its peer check said no.
QString ClosedUnanswered(const QString& path);

// How long quorvinctl waits for an answer: a Set may wait for another for
// 10 s and then takes its own pause and reading. A set or a wait that
// settles waits this long beyond its own timeout.
inline constexpr int kAnswerTimeoutMs = 60000;

// Runs quorvinctl with `args` (without the program's name): answers on
// `out`, why not on `err`, one line each. Returns the exit status.
int Run(const QStringList& args, FILE* out, FILE* err);

}  // namespace quorvinctl

#endif
