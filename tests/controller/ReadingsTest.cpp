// Temperature readings of both sensors and the probe for the second.
#include "controller/Exchange.h"
#include "controller/Readings.h"
#include "link/D2XXUnit.h"
#include "platform/SysUtils.h"
#include "tests/support/ControllerFixture.h"

namespace {

using ReadingsTest = ControllerTest;

const QString kDeg = QStringLiteral("\u00B0C");

TEST_F(ReadingsTest, RepliesOfEachSensorAreCutAndShown) {
  struct Case {
    const char* name;
    int sensor;
    std::string reply;
    QString shown;
    double value;
    QString lastReading;  // after the reading
  } cases[] = {
      {"positive", 1, "X01 25.3\r", "25.3" + kDeg, 25.3, " 25.3"},
      {"six-character negative", 1, "X01-100.5", "-100.5" + kDeg, -100.5, "-100.5"},
      {"short negative", 1, "X01-012.5\r", "-12.5" + kDeg, -12.5, "-012.5"},
      {"open", 1, "X01?????\r", "OPEN", 999.0, "?????"},
      {"not an X reply", 1, "Y01 30.0\r", "-55.0" + kDeg, -55.0, " -55"},
      {"sensor 2 takes five characters", 2, "X01-100.5", "-100.0" + kDeg, -100.0, "-100."},
      {"sensor 2 open", 2, "X01?????\r", "OPEN", 999.0, "?????"},
      {"sensor 2 not an X reply", 2, "?01 30.0\r", "-55.0" + kDeg, -55.0, " -55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastReading = QStringLiteral(" -55");
    QLabel* label = c.sensor == 1 ? form->Label1 : form->Label6;
    QLabel* other = c.sensor == 1 ? form->Label6 : form->Label1;
    other->setText(QStringLiteral("untouched"));
    Replies({{c.sensor == 1 ? "*X01\r" : "#X01\r", {c.reply}}});
    const double value = c.sensor == 1 ? ReadSensor1() : ReadSensor2();
    EXPECT_EQ(label->text(), c.shown);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(LastReading, c.lastReading);
    EXPECT_EQ(other->text(), QStringLiteral("untouched"));
  }
}

TEST_F(ReadingsTest, ASilentControllerGivesTheSentinelBackAndShowsNoReading) {
  Connect("silent");
  LastReading = QStringLiteral("-100.0");
  EXPECT_EQ(ReadSensor1(), -100.0);
  EXPECT_EQ(form->Label1->text(), QStringLiteral("+++.+"));
  EXPECT_EQ(LastReading, QStringLiteral("-100.0"));
}

// A read that gets no byte at all shows "+++.+", and only a reply that
// begins with "X" brings a reading back; the value returned and LastReading
// are cut as always.
TEST_F(ReadingsTest, ASensorThatFallsSilentShowsNoReadingUntilAUsableReplyComes) {
  struct Step {
    const char* what;
    std::string reply;
    QString shown;
    double value;
  } steps[] = {
      {"a good reply", "X01 25.3\r", "25.3" + kDeg, 25.3},
      {"a garbled reply while live keeps the last field", "Y01 30.0\r", "25.3" + kDeg, 25.3},
      {"nothing: the stale buffer gives the value, not the label", "", "+++.+", 25.3},
      {"nothing again", "", "+++.+", 25.3},
      {"a garbled first reply after the outage", "Y01 30.0\r", "+++.+", 25.3},
      {"an open-sensor mark that is not a usable reply", "Y01?????\r", "+++.+", 999.0},
      {"a usable reply brings the reading back", "X01 26.1\r", "26.1" + kDeg, 26.1},
  };
  for (int sensor : {1, 2}) {
    SCOPED_TRACE(sensor);
    Connect("dual");
    QLabel* label = sensor == 1 ? form->Label1 : form->Label6;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      Replies({{sensor == 1 ? "*X01\r" : "#X01\r", {step.reply}}});
      EXPECT_EQ(sensor == 1 ? ReadSensor1() : ReadSensor2(), step.value);
      EXPECT_EQ(label->text(), step.shown);
    }
  }
}

TEST_F(ReadingsTest, WithTwoSensorsBothAreReadBetweenTwoPurges) {
  Connect("dual");
  DualSensor = true;
  ReadSensor1();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write *X01", "Read 9",
                                               "Write #X01", "Read 9", "PurgeTx", "PurgeRx"}));
  // Sensor 2 reads 0.3 degrees below sensor 1 on the simulated module.
  EXPECT_NE(form->Label6->text(), form->Label1->text());
}

TEST_F(ReadingsTest, ASilentSecondSensorShowsNoReadingNotSensorOnesField) {
  DualSensor = true;
  Replies({{"*X01\r", {"X01 23.4\r"}}, {"#X01\r", {""}}});
  ReadSensor1();
  EXPECT_EQ(form->Label1->text(), "23.4" + kDeg);
  EXPECT_EQ(form->Label6->text(), QStringLiteral("+++.+"));
  EXPECT_EQ(LastReading, QStringLiteral(" 23.4"));
}

TEST_F(ReadingsTest, AnOverflowingFieldEndsTheReadingWhereItIs) {
  DualSensor = true;
  form->Label1->SetText(QStringLiteral("earlier"));
  Replies({{"*X01\r", {"X019e999\r"}}});
  EXPECT_THROW(ReadSensor1(), platform::EOverflow);
  EXPECT_EQ(LastReading, QStringLiteral("9e999"));
  EXPECT_EQ(form->Label1->text(), QStringLiteral("earlier"));
  // No sensor-2 reading and no closing purge.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write *X01", "Read 9"}));
}

TEST_F(ReadingsTest, TheProbeCountsFiveBytesAsASecondSensor) {
  struct Case {
    std::string reply;
    bool dual;
  } cases[] = {{"X01 ", false}, {"X01 2", true}, {"X01 21.0\r", true}};
  for (const Case& c : cases) {
    Connect("");
    Replies({{"#X01\r", {c.reply}}});
    ProbeSecondSensor();
    EXPECT_EQ(DualSensor, c.dual) << c.reply;
    EXPECT_EQ(form->OuterWidth(), c.dual ? 420 : 413);
    EXPECT_EQ(form->Label2->text(), c.dual ? "Temperature 1" : "Temperature");
    EXPECT_EQ(!form->Label5->isHidden(), c.dual);
    EXPECT_EQ(!form->Label6->isHidden(), c.dual);
    // The reply is thrown away unread after 350 ms.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"PurgeTx", "PurgeRx", "Write #X01", "PurgeTx", "PurgeRx"}));
    const auto& calls = Driver().calls;
    EXPECT_EQ(calls[calls.size() - 3].name, "FT_GetQueueStatus");
    EXPECT_EQ(calls[calls.size() - 3].atUs - calls[2].atUs, 350000u);
  }
}

}  // namespace
