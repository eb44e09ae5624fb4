#include "controller/ControllerWindow.h"

namespace {
ControllerWindow* theWindow = nullptr;
}

void SetControllerWindow(ControllerWindow* window) {
  theWindow = window;
}

ControllerWindow& TheControllerWindow() {
  return *theWindow;
}
