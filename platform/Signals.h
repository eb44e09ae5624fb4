// Ctrl-C and the system's request to end the process, as a message: the
// handler runs on the window thread once the message loop takes it, so it
// may do what any event handler does (close the main window).
#ifndef QUORVIN_PLATFORM_SIGNALS_H
#define QUORVIN_PLATFORM_SIGNALS_H

#include <functional>

namespace platform {

// Calls `handler` on the window thread for every SIGINT, SIGTERM or SIGHUP;
// with `reload` set, SIGHUP calls `reload` instead (a service's "read the
// settings again"). Signals that come together are handled once each kind,
// the reload first. Call once, after the Qt application exists.
void OnTerminationRequest(std::function<void()> handler, std::function<void()> reload = {});

}  // namespace platform

#endif
