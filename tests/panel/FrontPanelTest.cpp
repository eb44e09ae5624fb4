// The front panel without any window: on the simulated module and the
// driven clock it runs the start-up, the refresh, Set commands (one sent,
// one refused, one while the bridge is out) and the stop, and the driver
// sees the very calls, at the very times, that it sees from the program
// with its window doing the same. What came of each Set goes back to the
// caller alone: without a window nothing beeps and no box opens.
#include "panel/FrontPanel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Harness.h"

namespace {

// A face that holds the set-point text as a box would and remembers what
// it was told.
class RecordingFace : public panel::PanelFace {
 public:
  QString SetPointText() const override { return text; }
  void ShowSetPoint(const QString& shown) override { text = shown; }
  void ShowSetAvailable(bool available) override { setAvailable = available; }
  void Present() override { ++presented; }
  void ShowNotResponding() override { notResponding = true; }
  void Closed() override { closed = true; }

  QString text = QStringLiteral("20.0");
  bool setAvailable = true;
  int presented = 0;
  bool notResponding = false;
  bool closed = false;
};

// One driver call as the comparison takes it: its time counted from the
// run's first call, since both runs share the test's clock, and its
// arguments but the addresses (handles, buffers), which differ from run to
// run.
std::string Describe(const DriverCall& call, uint64_t startUs) {
  std::string text = std::to_string(call.atUs - startUs) + ' ' + call.name;
  for (uint64_t arg : call.args)
    text += ' ' + (arg > UINT32_MAX ? std::string("@") : std::to_string(arg));
  return text + " [" + call.bytes + "] -> " + std::to_string(call.status);
}

class FrontPanelTest : public QuorvinTest {
 protected:
  // The operator's part, the same in both runs: how a set point is typed
  // and Set pressed, and how the program is closed.
  struct Operator {
    std::function<void(const QString&)> set;
    std::function<void()> close;
  };

  // From a started program on: refreshes, a Set that goes out, one that is
  // refused, the bridge pulled out, a Set that cannot reach the module, the
  // bridge put back, more refreshes and the stop. Returns the driver calls.
  std::vector<std::string> Script(const Operator& op) {
    RunFor(5000);
    op.set(QStringLiteral("30"));
    RunFor(7000);
    op.set(QStringLiteral("abc"));
    RunFor(5000);
    Module().Unplug();
    RunFor(3000);
    op.set(QStringLiteral("25"));
    RunFor(6000);
    Module().Replug();
    RunFor(9000);
    op.close();
    RunFor(1000);
    std::vector<std::string> calls;
    const std::vector<DriverCall>& all = Driver().calls;
    for (const DriverCall& call : all) calls.push_back(Describe(call, all.front().atUs));
    return calls;
  }
};

TEST_F(FrontPanelTest, WithoutAWindowTheDriverSeesWhatTheProgramWithItsWindowMakesIt) {
  // The front panel alone.
  UseModule("dual,heatcool");
  RecordingFace face;
  std::vector<panel::SetOutcome> outcomes;
  std::vector<std::string> alone;
  {
    panel::FrontPanel panel(*context, face);
    panel.Start();
    EXPECT_EQ(face.presented, 1);
    EXPECT_TRUE(panel.RefreshTimer().Enabled());
    alone = Script({[&](const QString& text) {
                      face.text = text;
                      panel.RequestSet([&](const panel::SetOutcome& o) { outcomes.push_back(o); });
                    },
                    [&] { EXPECT_TRUE(panel.RequestClose()); }});
    EXPECT_FALSE(panel.RefreshTimer().Enabled());
  }
  EXPECT_TRUE(face.closed);
  EXPECT_FALSE(face.notResponding);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].kind, panel::SetOutcome::Sent);
  EXPECT_EQ(outcomes[0].celsius, 30.0);
  EXPECT_EQ(outcomes[1].kind, panel::SetOutcome::Refused);
  EXPECT_TRUE(outcomes[1].why.contains(QStringLiteral("abc"))) << outcomes[1].why.toStdString();
  EXPECT_EQ(outcomes[2].kind, panel::SetOutcome::NotReached);
  EXPECT_EQ(outcomes[2].celsius, 25.0);
  // The refused text gave the face the set point last sent back.
  EXPECT_EQ(face.text, QStringLiteral("25.0"));
  EXPECT_EQ(beeps, 0);
  EXPECT_TRUE(boxes.empty());

  // The program with its window, the operator using the box and the button.
  UseModule("dual,heatcool");
  StartProgram();
  const std::vector<std::string> windowed = Script({[&](const QString& text) {
                                                      form->setPointBox->setText(text);
                                                      form->setButton->click();
                                                    },
                                                    [&] { form->close(); }});
  EXPECT_TRUE(Ended());
  EXPECT_EQ(beeps, 1);
  ASSERT_EQ(boxes.size(), 2u) << "the refused text and the set point that did not reach";

  EXPECT_GT(alone.size(), 100u);
  EXPECT_EQ(alone.size(), windowed.size());
  for (size_t i = 0; i < std::min(alone.size(), windowed.size()); ++i)
    ASSERT_EQ(alone[i], windowed[i]) << "driver call " << i;
}

}  // namespace
