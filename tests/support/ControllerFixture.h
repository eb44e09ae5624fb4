// A connected controller without the start-up: the window exists (hidden),
// the port is open and set up, and the test calls the protocol routines.
#ifndef QUORVIN_TESTS_CONTROLLERFIXTURE_H
#define QUORVIN_TESTS_CONTROLLERFIXTURE_H

#include <map>

#include "controller/Controller.h"
#include "tests/support/Harness.h"

class ControllerTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    Connect("");
  }
  void Connect(const std::string& setting) {
    UseModule(setting);
    NewWindow();
    form->Panel().Controller().Connect();
    ASSERT_FALSE(State().demoMode);
    Driver().calls.clear();
    TakeWrites();
  }

  // Replies by frame; frames not named get the module's own.
  void Replies(std::map<std::string, sim::Reply> replies) {
    Module().SetResponder([replies](const std::string& frame) -> std::optional<sim::Reply> {
      auto it = replies.find(frame);
      if (it == replies.end()) return std::nullopt;
      return it->second;
    });
  }
  // The calls since the last Connect, as names, with the purge masks.
  std::vector<std::string> Calls() const {
    std::vector<std::string> names;
    for (const DriverCall& c : TestDriver::Get().calls) {
      if (c.name == "FT_GetQueueStatus") continue;
      if (c.name == "FT_Purge")
        names.push_back(c.args[1] == 1 ? "PurgeRx" : "PurgeTx");
      else if (c.name == "FT_Write")
        names.push_back("Write " + c.bytes.substr(0, c.bytes.size() - 1));
      else if (c.name == "FT_Read")
        names.push_back("Read " + std::to_string(c.args[1]));
      else
        names.push_back(c.name);
    }
    return names;
  }
};

#endif
