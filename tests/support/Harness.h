// The fixture for tests of the program: a Qt application on the offscreen
// platform, a context of the test's own (the virtual clock, the operator
// answering every box, fixed system services), and the test driver over a
// simulated module. Every test starts from a fresh context and window, so no
// state is carried from one test to the next.
#ifndef QUORVIN_TESTS_HARNESS_H
#define QUORVIN_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "platform/Context.h"
#include "tests/support/TestDriver.h"
#include "tests/support/VirtualClock.h"

// Texts in failure messages as text, not as arrays of characters.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

struct Box {
  platform::BoxKind kind;
  QString caption;
  QString text;
  double atMs;
};

// Creates the Qt application once per process (offscreen, Fusion style).
void EnsureQtApplication();

// A program's surroundings as a test makes them: the virtual clock, boxes
// answered at once (recorded in `boxes`), the screen, a private data
// folder, a beep counter and the addresses the desktop was asked to open.
class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // A fresh simulated module with this QUORVIN_SIM setting.
  void UseModule(const std::string& setting);
  sim::Module& Module() { return TestDriver::Get().Module(); }
  TestDriver& Driver() { return TestDriver::Get(); }

  // A new window on a fresh context (any earlier one goes first); the
  // window is built, not yet created.
  app::MainWindow& NewWindow();
  // Builds the main window and runs its creation handler (the connection and
  // the start-up), as the program's start does.
  void StartProgram();
  // The message loop for `ms` of virtual time; stops early once the program
  // has ended.
  void RunFor(uint32_t ms);
  bool Ended() const { return context != nullptr && context->Terminated(); }

  // The window's controller, its run state, and a refresh's reading of the
  // module.
  controller::Controller& Controller() { return form->Panel().Controller(); }
  controller::Controller::RunState& State() { return form->Panel().Controller().State(); }
  double ReadSensors() { return Controller().ReadSensors(controller::ReadingPurpose::Refresh); }

  // The frames written since the last call (or since the start).
  std::vector<std::string> TakeWrites();

  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<platform::Context> context;
  std::unique_ptr<app::MainWindow> form;
  std::vector<Box> boxes;
  // Runs while a box is open (the operator taking their time); nothing by
  // default, so boxes close at once.
  std::function<void(const Box&)> whileBoxOpen;
  QSize screenSize{1920, 1080};
  QTemporaryDir dataFolder;
  std::vector<QString> opened;  // addresses given to the desktop
  int beeps = 0;
  int attentions = 0;  // times the desktop was asked to draw the operator
  // The serial ports' group the user is not in; none by default.
  QString missingSerialGroup;
  // Real boxes, with loops of their own, instead of the hook (from the next
  // window on).
  bool realBoxes = false;

 private:
  void NewContext();
  void ReviveEventLoops();
  size_t writesTaken_ = 0;
};

class QuorvinTest : public ::testing::Test, public TestHost {
 protected:
  void SetUp() override { EnsureQtApplication(); }
};

#endif
