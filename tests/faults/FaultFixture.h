// The program refreshing on a simulated module whose sensors give numbered
// readings, every driver call checked by a LinkChecker, and faults put in
// at chosen moments: a moment is "so many ms after the n-th frame that
// begins with ...", taken from the driver's side, or a time from now.
//
// Readings: the n-th "*X01" the module receives is answered with 20.0 +
// 0.5 n degrees, the n-th "#X01" (with "dual" in the setting) with 60.0 +
// 0.5 n, so every refresh shows a value of its own and a stale display is
// told from a fresh one. Set-point frames get the controller's echo; limit
// queries and stop frames are left to the module.
#ifndef QUORVIN_TESTS_FAULTS_FAULTFIXTURE_H
#define QUORVIN_TESTS_FAULTS_FAULTFIXTURE_H

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Forms.h"
#include "tests/support/Harness.h"
#include "tests/support/LinkChecker.h"

class FaultTest : public QuorvinTest {
 protected:
  // Replaces the good controller's reply to `frame` from now on: return the
  // reply to send instead (Reply{} for none), or nothing to send the good one.
  using Misbehaviour =
      std::function<std::optional<sim::Reply>(const std::string& frame, const sim::Reply& good)>;

  // Starts the program on a module with this QUORVIN_SIM setting and lets
  // the start-up end in the refreshing state. The clock then stands where
  // the refresh timer was switched on: the first tick is 2000 ms away.
  // Each call starts afresh: a test may run several programs in turn.
  void Start(const std::string& setting = "") {
    ReportLinkFaults();
    form.reset();
    checker = LinkChecker();
    triggers_.clear();
    misbehave = nullptr;
    boxes.clear();
    unpluggedAt = 0;
    for (int s = 0; s < 3; ++s) {
      readings[s] = answered[s] = 0;
      expectedShown_[s] = QStringLiteral("+++.+");
      holdable_[s] = false;
    }
    UseModule(setting);
    dual_ = setting.find("dual") != std::string::npos;
    Driver().observer = [this](const DriverCall& call) { Observe(call); };
    Module().SetResponder([this](const std::string& frame) { return Respond(frame); });
    StartProgram();
    ASSERT_TRUE(form->Panel().RefreshTimer().Enabled());
    ASSERT_TRUE(boxes.empty());
    startCalls = Driver().calls.size();
  }

  // Runs `action` `delayMs` after the `nth` (from 1) frame written from now
  // on that begins with `prefix`; with an empty prefix, `delayMs` from now.
  void After(const std::string& prefix, int nth, uint32_t delayMs, std::function<void()> action) {
    if (prefix.empty()) {
      clock->At(delayMs, std::move(action));
      return;
    }
    triggers_.push_back({prefix, nth, delayMs, std::move(action)});
  }

  // The bridge pulled out now; remembers the first driver call after it.
  void Unplug() {
    Module().Unplug();
    unpluggedAt = Driver().calls.size();
  }

  // The operator types `text` into the box and clicks Set.
  void ClickSet(const QString& text) {
    form->setPointBox->setText(text);
    form->setButton->click();
  }

  // The display of a reading: "%3.1f" and "°C".
  static QString Shown(double celsius) {
    return QString::number(celsius, 'f', 1) + QStringLiteral("\u00B0C");
  }
  static double Reading(int sensor, int n) { return (sensor == 1 ? 20.0 : 60.0) + 0.5 * n; }

  // What a sensor's label shows when every reply so far was the good one,
  // none, or one that is not whole: a whole reading; the last whole one held
  // once for a reply that is not whole; "+++.+" after a reply of nothing,
  // after a second one in a row that is not whole, or before any.
  QString ExpectedShown(int sensor) const { return expectedShown_[sensor]; }

  // The times (ms) of the "*X01" frames written since driver call `from`.
  std::vector<double> RefreshTimes(size_t from) const {
    std::vector<double> times;
    const auto& calls = TestDriver::Get().calls;
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].name == "FT_Write" && calls[i].bytes == "*X01\r")
        times.push_back(static_cast<double>(calls[i].atUs) / 1000.0);
    return times;
  }

  // Runs the message loop for `ms` and checks that the refresh went on all
  // along at its 2000 ms period, without busy waiting: a refresh takes a
  // few passes through the loop for its 200 ms wait and its tick, where a
  // wait that spun would take hundreds.
  void ExpectSteadyRefreshFor(uint32_t ms) {
    const size_t from = Driver().calls.size();
    const uint64_t passes = clock->Passes();
    RunFor(ms);
    const std::vector<double> times = RefreshTimes(from);
    ASSERT_EQ(times.size(), ms / 2000) << "refreshes in " << ms << " ms";
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 2000.0);
    EXPECT_LE(clock->Passes() - passes, 12 * times.size()) << "passes through the message loop";
  }

  // Closes the window from the message loop and checks the end: the stop
  // frames were the last thing written, the program ended, and nothing at
  // all reached the driver afterwards.
  void CloseAndExpectEnd(uint32_t atMs = 0) {
    size_t closedAt = 0;
    clock->At(atMs, [&] {
      closedAt = Driver().calls.size();
      form->close();
    });
    RunFor(atMs + 10000);
    ASSERT_TRUE(Ended());
    std::vector<std::string> writes;
    for (size_t i = closedAt; i < Driver().calls.size(); ++i)
      if (Driver().calls[i].name == "FT_Write") writes.push_back(Driver().calls[i].bytes);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], "*Z02\r");
    EXPECT_EQ(writes.back(), "#Z02\r");
    const size_t ended = Driver().calls.size();
    clock->RunFor(10000);
    EXPECT_EQ(Driver().calls.size(), ended) << "driver calls after the end";
    ReportLinkFaults();
  }

  // Every driver call from `from` on failed (the bridge is gone), and the
  // program never tried to open it again.
  void ExpectEveryCallFailedFrom(size_t from) const {
    const auto& calls = TestDriver::Get().calls;
    ASSERT_LT(from, calls.size());
    for (size_t i = from; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].status, FT_OK) << calls[i].name << " #" << i;
      EXPECT_NE(calls[i].name, "FT_OpenEx");
      EXPECT_NE(calls[i].name, "FT_ListDevices");
    }
  }

  void ReportLinkFaults() {
    for (const std::string& fault : checker.faults) ADD_FAILURE() << fault;
    checker.faults.clear();
  }

  void TearDown() override {
    ReportLinkFaults();
    QuorvinTest::TearDown();
  }

  LinkChecker checker;
  Misbehaviour misbehave;       // none: the good controller
  size_t startCalls = 0;        // driver calls when the start-up ended
  size_t unpluggedAt = 0;       // driver calls when the bridge went
  int readings[3] = {0, 0, 0};  // X01 frames received by each sensor
  // The last reading each sensor's reply carried whole, by number.
  int answered[3] = {0, 0, 0};

 private:
  struct Trigger {
    std::string prefix;
    int left;
    uint32_t delayMs;
    std::function<void()> action;
  };

  void Observe(const DriverCall& call) {
    checker(call);
    if (call.name != "FT_Write") return;
    for (Trigger& t : triggers_) {
      if (t.left > 0 && call.bytes.rfind(t.prefix, 0) == 0 && --t.left == 0)
        clock->At(t.delayMs, t.action);
    }
  }

  std::optional<sim::Reply> Respond(const std::string& frame) {
    sim::Reply good;
    int sensor = 0;
    if (frame == "*X01\r" || (frame == "#X01\r" && dual_)) {
      sensor = frame[0] == '*' ? 1 : 2;
      char text[16];
      std::snprintf(text, sizeof text, "X01%5.1f\r", Reading(sensor, ++readings[sensor]));
      good.bytes = text;
    } else if (frame.size() == 11 && frame[1] == 'P') {
      good.bytes = frame.substr(1, 3) + "\r";
    } else {
      return std::nullopt;
    }
    std::optional<sim::Reply> reply = misbehave ? misbehave(frame, good) : std::nullopt;
    if (!reply) reply = good;
    if (sensor != 0) {
      if (reply->bytes == good.bytes) {
        answered[sensor] = readings[sensor];
        expectedShown_[sensor] = Shown(Reading(sensor, answered[sensor]));
        holdable_[sensor] = true;
      } else {
        if (reply->bytes.empty() || !holdable_[sensor])
          expectedShown_[sensor] = QStringLiteral("+++.+");
        holdable_[sensor] = false;
      }
    }
    return reply;
  }

  bool dual_ = false;
  QString expectedShown_[3];
  bool holdable_[3] = {false, false, false};
  std::vector<Trigger> triggers_;
};

#endif
