// What the controller routines show on the main window. The window
// implements this; the routines call it and never reach the window's
// controls themselves. Every call runs on the window thread and returns at
// once.
#ifndef QUORVIN_CONTROLLER_CONTROLLERWINDOW_H
#define QUORVIN_CONTROLLER_CONTROLLERWINDOW_H

#include <QString>

class ControllerWindow {
 public:
  virtual ~ControllerWindow() = default;
  // The window's caption.
  virtual void SetCaption(const QString& caption) = 0;
  // The large reading of sensor 1 (sensor 2).
  virtual void ShowSensor1(const QString& text) = 0;
  virtual void ShowSensor2(const QString& text) = 0;
  // A second sensor answered: its reading and caption appear, the first
  // reading's caption becomes "Temperature 1" and the window widens to 420
  // pixels to the right.
  virtual void ShowSecondSensor() = 0;
};

// The window the routines show on; set once, before ConnectController.
// The only interface through which the controller layer reaches the window
// above it. TheControllerWindow raises std::logic_error when none is set.
void SetControllerWindow(ControllerWindow* window);
ControllerWindow& TheControllerWindow();

#endif
