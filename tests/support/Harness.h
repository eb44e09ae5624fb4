// The fixture for tests of the program's routines: a Qt application on the
// offscreen platform, the virtual clock, the test driver over a simulated
// module, the operator answering every box, and fixed system services.
#ifndef QUORVIN_TESTS_HARNESS_H
#define QUORVIN_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Quorvinunit.h"
#include "platform/Dialogs.h"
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

// Every program-wide variable back to its value at start.
void ResetProgramState();

class QuorvinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh simulated module with this QUORVIN_SIM setting.
  void UseModule(const std::string& setting);
  sim::Module& Module() { return TestDriver::Get().Module(); }
  TestDriver& Driver() { return TestDriver::Get(); }

  // Builds the main window and runs its creation handler (the connection and
  // the start-up), as the program's start does.
  void StartProgram();
  // The message loop for `ms` of virtual time; stops early once the program
  // has ended.
  void RunFor(uint32_t ms);
  bool Ended() const;

  // The frames written since the last call (or since the start).
  std::vector<std::string> TakeWrites();

  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<TForm1> form;
  std::vector<Box> boxes;
  // Runs while a box is open (the operator taking their time); nothing by
  // default, so boxes close at once.
  std::function<void(const Box&)> whileBoxOpen;
  QSize screenSize{1920, 1080};
  QTemporaryDir dataFolder;
  std::vector<QString> opened;  // addresses given to the shell
  int beeps = 0;

 private:
  size_t writesTaken_ = 0;
};

#endif
