// Temperature readings of both sensors and the probe for the second.
#include "controller/Controller.h"
#include "controller/Readings.h"
#include "link/DeviceLink.h"
#include "tests/support/ControllerFixture.h"

namespace {

using ReadingsTest = ControllerTest;

// The degree sign and C, appended to every reading that is shown.
const QString kDeg = QStringLiteral("\u00B0C");

// Each reply judged on its own; the sensor's last whole reading was -55.0.
TEST_F(ReadingsTest, RepliesOfEachSensorAreCutAndShown) {
  const QString held = "-55.0" + kDeg;
  struct Case {
    const char* name;
    int sensor;
    std::string reply;
    QString shown;
    double value;
  } cases[] = {
      {"positive", 1, "X01 25.3\r", "25.3" + kDeg, 25.3},
      {"two blanks", 1, "X01  5.3\r", "5.3" + kDeg, 5.3},
      {"six-character negative", 1, "X01-100.5", "-100.5" + kDeg, -100.5},
      {"short negative", 1, "X01-012.5\r", "-12.5" + kDeg, -12.5},
      {"open", 1, "X01?????\r", "OPEN", 999.0},
      {"not an X reply", 1, "Y01 30.0\r", held, -100.0},
      {"not a number", 1, "X01 2x.0\r", held, -100.0},
      {"no decimal", 1, "X01  250\r", held, -100.0},
      {"an exponent is not the module's", 1, "X019e999\r", held, -100.0},
      {"sensor 1's negative field needs its digit", 1, "X01-100.\r", held, -100.0},
      {"sensor 2 takes five characters", 2, "X01-100.5", "-100.0" + kDeg, -100.0},
      {"sensor 2 positive", 2, "X01 30.2\r", "30.2" + kDeg, 30.2},
      {"sensor 2 open", 2, "X01?????\r", "OPEN", 999.0},
      {"sensor 2 not an X reply", 2, "?01 30.0\r", held, -100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the sensor a held text from its last whole reading, which a rejected reply leaves on
    // the label.
    State().held[c.sensor - 1] = held;
    QLabel* label = c.sensor == 1 ? form->sensor1Reading : form->sensor2Reading;
    QLabel* other = c.sensor == 1 ? form->sensor2Reading : form->sensor1Reading;
    other->setText(QStringLiteral("untouched"));
    Replies({{c.sensor == 1 ? "*X01\r" : "#X01\r", {c.reply}}});
    // Sensor 1 is read through ReadSensors and sensor 2 directly; neither read may touch the other
    // sensor's label.
    const double value = c.sensor == 1 ? ReadSensors() : Controller().ReadSensor(2);
    EXPECT_EQ(label->text(), c.shown);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(other->text(), QStringLiteral("untouched"));
  }
}

// The module answers with only the first k bytes of a reply while the link's
// buffer still holds the last whole one ("X01 21.0"): no byte of the old
// reply ever reaches a label. Below the reply's whole length the label holds
// the last whole reading once (after a reading) or stays "+++.+" (after an
// outage); a second cut reply in a row shows "+++.+".
TEST_F(ReadingsTest, AReplyCutAtAnyByteNeverMixesWithTheLastOne) {
  // whole is the shortest prefix the reading accepts: 8 bytes for a positive field, 9 for sensor
  // 1's six-character negative, 8 for sensor 2 whatever the sign, and 4 for the open mark.
  struct Reply {
    const char* name;
    int sensor;
    std::string bytes;
    size_t whole;  // bytes needed for a whole reply
    QString shown;
    double value;
  } replies[] = {
      {"sensor 1 positive", 1, "X01 35.0\r", 8, "35.0" + kDeg, 35.0},
      {"sensor 1 negative", 1, "X01-012.5\r", 9, "-12.5" + kDeg, -12.5},
      {"sensor 2 positive", 2, "X01 35.0\r", 8, "35.0" + kDeg, 35.0},
      {"sensor 2 negative", 2, "X01-012.5\r", 8, "-12.0" + kDeg, -12.0},
      {"open", 1, "X01?????\r", 4, "OPEN", 999.0},
  };
  const QString last = "21.0" + kDeg;
  for (const Reply& r : replies) {
    for (bool afterOutage : {false, true}) {
      // Tries every prefix length, from the empty reply up to the full one, after a reading and
      // after an outage.
      for (size_t k = 0; k <= r.bytes.size(); ++k) {
        SCOPED_TRACE(std::string(r.name) + (afterOutage ? " after an outage" : " after a reading") +
                     ", bytes " + std::to_string(k));
        // Reconnects for each length, so every run starts from the same module and labels.
        Connect("dual");
        const std::string frame = r.sensor == 1 ? "*X01\r" : "#X01\r";
        auto read = [&] { return r.sensor == 1 ? ReadSensors() : Controller().ReadSensor(2); };
        QLabel* label = r.sensor == 1 ? form->sensor1Reading : form->sensor2Reading;
        // Leaves a whole earlier reply in the link's buffer, so a cut reply would show if it were
        // mixed with leftover bytes.
        Replies({{frame, {"X01 21.0\r"}}});
        read();
        ASSERT_EQ(label->text(), last);
        if (afterOutage) {
          // An empty reply makes the outage that precedes the cut reply.
          Replies({{frame, {""}}});
          read();
          ASSERT_EQ(label->text(), QStringLiteral("+++.+"));
        }
        Replies({{frame, {r.bytes.substr(0, k)}}});
        const double value = read();
        // For example, sensor 1's "X01-012." is 8 bytes, below its 9, so it returns -100.0 and the
        // label keeps 21.0 once. At 9 bytes it shows -12.5.
        const bool whole = k >= r.whole;
        EXPECT_EQ(value, whole ? r.value : -100.0);
        const QString shown = whole                   ? r.shown
                              : k == 0 || afterOutage ? QStringLiteral("+++.+")
                                                      : last;
        EXPECT_EQ(label->text(), shown);
        // Only a cut reply needs the second read.
        if (whole) continue;
        Replies({{frame, {r.bytes.substr(0, k)}}});
        EXPECT_EQ(read(), -100.0);
        EXPECT_EQ(label->text(), QStringLiteral("+++.+")) << "a second cut reply in a row";
      }
    }
  }
}

TEST_F(ReadingsTest, ASilentControllerGivesTheSentinelBackAndShowsNoReading) {
  Connect("silent");
  // -100.0 is what every rejected or missing reply returns in these tests.
  EXPECT_EQ(ReadSensors(), -100.0);
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("+++.+"));
}

// A read that gets no byte at all shows "+++.+" at once, and only a whole
// reply brings a reading back.
TEST_F(ReadingsTest, ASensorThatFallsSilentShowsNoReadingUntilAWholeReplyComes) {
  struct Step {
    const char* what;
    std::string reply;
    QString shown;
    double value;
  } steps[] = {
      {"a good reply", "X01 25.3\r", "25.3" + kDeg, 25.3},
      {"a garbled reply while live holds the last reading once", "Y01 30.0\r", "25.3" + kDeg,
       -100.0},
      {"a good reply again", "X01 25.4\r", "25.4" + kDeg, 25.4},
      {"nothing", "", "+++.+", -100.0},
      {"nothing again", "", "+++.+", -100.0},
      {"a garbled first reply after the outage", "Y01 30.0\r", "+++.+", -100.0},
      {"an open-sensor mark that is not a whole reply", "Y01?????\r", "+++.+", -100.0},
      {"a bare X after the outage", "X01 ", "+++.+", -100.0},
      {"a whole reply brings the reading back", "X01 26.1\r", "26.1" + kDeg, 26.1},
  };
  // Runs the same steps for each sensor on a fresh connection, so sensor 2 keeps the same
  // hold-once and outage rules.
  for (int sensor : {1, 2}) {
    SCOPED_TRACE(sensor);
    Connect("dual");
    QLabel* label = sensor == 1 ? form->sensor1Reading : form->sensor2Reading;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      Replies({{sensor == 1 ? "*X01\r" : "#X01\r", {step.reply}}});
      EXPECT_EQ(sensor == 1 ? ReadSensors() : Controller().ReadSensor(2), step.value);
      EXPECT_EQ(label->text(), step.shown);
    }
  }
}

// With two sensors, both writes and both nine-byte reads fall between a single pair of opening
// purges and a single pair of closing ones.
TEST_F(ReadingsTest, WithTwoSensorsBothAreReadBetweenTwoPurges) {
  Connect("dual");
  State().dualSensor = true;
  ReadSensors();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write *X01", "Read 9",
                                               "Write #X01", "Read 9", "PurgeTx", "PurgeRx"}));
  // Sensor 2 reads 0.3 degrees below sensor 1 on the simulated module.
  EXPECT_NE(form->sensor2Reading->text(), form->sensor1Reading->text());
}

TEST_F(ReadingsTest, EachSensorKeepsItsOwnLastReading) {
  State().dualSensor = true;
  // Sensor 2 has had no whole reading: its garbled or missing reply never
  // shows sensor 1's value.
  for (std::string reply : {"", "Y01 30.0\r"}) {
    Replies({{"*X01\r", {"X01 23.4\r"}}, {"#X01\r", {reply}}});
    ReadSensors();
    EXPECT_EQ(form->sensor1Reading->text(), "23.4" + kDeg);
    EXPECT_EQ(form->sensor2Reading->text(), QStringLiteral("+++.+"));
  }
  // Each holds its own for one garbled reply.
  Replies({{"*X01\r", {"X01 23.4\r"}}, {"#X01\r", {"X01 19.5\r"}}});
  ReadSensors();
  Replies({{"*X01\r", {"Y01 23.4\r"}}, {"#X01\r", {"Y01 30.0\r"}}});
  // A garbled reply from both sensors returns -100.0, while each label keeps its own last value
  // rather than the other's.
  EXPECT_EQ(ReadSensors(), -100.0);
  EXPECT_EQ(form->sensor1Reading->text(), "23.4" + kDeg);
  EXPECT_EQ(form->sensor2Reading->text(), "19.5" + kDeg);
}

// "9e999" is well formed but beyond DBL_MAX. It counts as not whole and no overflow error escapes,
// so sensor 2 is still read and the closing purges still run. ReadSensors returns -100.0 here even
// though sensor 2 reads 20.0.
TEST_F(ReadingsTest, AFieldBeyondADoubleIsNotWholeAndRaisesNothing) {
  State().dualSensor = true;
  Replies({{"*X01\r", {"X019e999\r"}}, {"#X01\r", {"X01 20.0\r"}}});
  EXPECT_EQ(ReadSensors(), -100.0);
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("+++.+"));
  EXPECT_EQ(form->sensor2Reading->text(), "20.0" + kDeg);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write *X01", "Read 9",
                                               "Write #X01", "Read 9", "PurgeTx", "PurgeRx"}));
}

// The probe writes only sensor 2's frame, queries the queue once and purges without reading. Five
// or more bytes waiting ("X01 2") mean a second sensor, and four ("X01 ") do not. The result sets
// the window to 420 or 413 wide, renames sensor 1's caption and shows or hides sensor 2's caption
// and label.
TEST_F(ReadingsTest, TheProbeCountsFiveBytesAsASecondSensor) {
  struct Case {
    std::string reply;
    bool dual;
  } cases[] = {{"X01 ", false}, {"X01 2", true}, {"X01 21.0\r", true}};
  for (const Case& c : cases) {
    Connect("");
    Replies({{"#X01\r", {c.reply}}});
    Controller().ProbeSecondSensor();
    EXPECT_EQ(State().dualSensor, c.dual) << c.reply;
    EXPECT_EQ(form->OuterWidth(), c.dual ? 420 : 413);
    EXPECT_EQ(form->sensor1Caption->text(), c.dual ? "Temperature 1" : "Temperature");
    EXPECT_EQ(!form->sensor2Caption->isHidden(), c.dual);
    EXPECT_EQ(!form->sensor2Reading->isHidden(), c.dual);
    // The reply is thrown away unread after 350 ms.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write #X01", "PurgeTx", "PurgeRx"}));
    const auto& calls = Driver().calls;
    EXPECT_EQ(calls[calls.size() - 3].name, "FT_GetQueueStatus");
    // The recorded times are in microseconds, so 350000 is the 350 ms wait.
    EXPECT_EQ(calls[calls.size() - 3].atUs - calls[2].atUs, 350000u);
  }
}

}  // namespace
