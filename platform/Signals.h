// Ctrl-C and the system's request to end the process, as a message: the
// handler runs on the window thread once the message loop takes it, so it
// may do what any event handler does (close the main window).
#ifndef QUORVIN_PLATFORM_SIGNALS_H
#define QUORVIN_PLATFORM_SIGNALS_H

#include <functional>

namespace platform {

// Calls `handler` on the window thread for every SIGINT, SIGTERM or SIGHUP.
// Call once, after the Qt application exists.
void OnTerminationRequest(std::function<void()> handler);

}  // namespace platform

#endif
