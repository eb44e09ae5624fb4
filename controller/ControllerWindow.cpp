#include "controller/ControllerWindow.h"

#include <stdexcept>

namespace {
ControllerWindow* theWindow = nullptr;
}

void SetControllerWindow(ControllerWindow* window) {
  theWindow = window;
}

ControllerWindow& TheControllerWindow() {
  // The one way up from the protocol to the window: a routine that runs
  // before the window exists is a fault in its caller, not a crash.
  if (theWindow == nullptr) throw std::logic_error("no window to show the controller on");
  return *theWindow;
}
