// Where a module's control socket is: the one place the server and
// quorvinctl both take the socket's name from. Qt Core only; reads the
// environment, touches no file.
#ifndef QUORVIN_CONTROLSOCKET_SOCKETPATHS_H
#define QUORVIN_CONTROLSOCKET_SOCKETPATHS_H

#include <QString>
#include <QStringList>

namespace controlsocket {

// A service's sockets: systemd's RuntimeDirectory= for the unit.
inline constexpr char kServiceFolder[] = "/run/quorvin";
// The name of the default module, the one Quorvin runs without --module.
inline constexpr char kDefaultModule[] = "default";

// Whether `name` can name a module: 1 to 32 ASCII letters, digits, "-" and
// "_" (so that it is one file name, never a path).
bool IsModuleName(const QString& name);
// "NAME.sock", "default.sock" for an empty name ("NAME.sim.sock" for the
// simulated module, so that a run on it and one on the real module never
// share a socket); empty for a name that is not a module's.
QString SocketFileName(const QString& module, bool simulated = false);
// A desktop run's folder: $XDG_RUNTIME_DIR/quorvin; empty when
// XDG_RUNTIME_DIR is unset or not an absolute path.
QString DesktopFolder();
// The sockets a client tries for `module`, in order: the service's, then
// the desktop run's (when there is an XDG_RUNTIME_DIR), then the same two
// of the simulated module, which answers only when no real one does. Empty
// for a name that is not a module's.
QStringList SocketCandidates(const QString& module);

}  // namespace controlsocket

#endif
