// The line protocol's escaping and the record's rows as points.
#include <gtest/gtest.h>

#include <limits>

#include "influx/LineProtocol.h"
#include "influx/RecordPoints.h"

namespace influx {
namespace {

TEST(LineProtocolTest, EscapesWhatEachPartMustEscape) {
  struct Case {
    Point point;
    QByteArray line;
  };
  const Case cases[] = {
      {{"quorvin", {{"host", "pc 12"}, {"room", "a,b=c"}}, {{"celsius", 21.5}}, 7},
       "quorvin,host=pc\\ 12,room=a\\,b\\=c celsius=21.5 7\n"},
      {{"my temps,x", {}, {{"note", QString("say \"hi\" \\ now\nand")}}, 1},
       "my\\ temps\\,x note=\"say \\\"hi\\\" \\\\ now and\" 1\n"},
      // Integers carry their i, booleans are words, a float that is whole
      // stays a float, an empty tag is left out.
      {{"m", {{"module", ""}}, {{"step", int64_t{3}}, {"on", true}, {"c", 21.0}}, -5},
       "m step=3i,on=true,c=21 -5\n"},
      // No number that is not one; no line without a field.
      {{"m", {}, {{"c", std::numeric_limits<double>::quiet_NaN()}, {"d", -0.1}}, 1},
       "m d=-0.1 1\n"},
      {{"m", {}, {{"c", std::numeric_limits<double>::infinity()}}, 1}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.point), c.line) << c.line.constData();
}

record::Row Reading(int64_t ms, std::optional<double> s1, record::SensorState st1,
                    record::SensorState st2) {
  record::Row row;
  row.utcMs = ms;
  row.kind = record::Kind::Refresh;
  row.sensors[0] = {st1, s1};
  row.sensors[1] = {st2, std::nullopt};
  row.setPoint = 20;
  row.lowLimit = -40;
  row.highLimit = 120;
  return row;
}

TEST(RecordPointsTest, ARowIsAPointPerSensorAndOneOfItsOwn) {
  RecordPoints points({"quorvin", {{"host", "pc12"}, {"module", "default"}}});
  const QByteArray lines =
      points.Lines(Reading(1000, 21.25, record::SensorState::Reading, record::SensorState::Held));
  EXPECT_EQ(lines,
            "quorvin,host=pc12,module=default,sensor=1 state=\"reading\",celsius=21.25 "
            "1000000000\n"
            // A reading that is not whole says so, and carries no number.
            "quorvin,host=pc12,module=default,sensor=2 state=\"held\" 1000000000\n"
            "quorvin,host=pc12,module=default "
            "kind=\"refresh\",set_point_c=20,low_limit_c=-40,high_limit_c=120 1000000000\n");
}

TEST(RecordPointsTest, EventRowsCarryTheirCellsAndRowsOfOneMillisecondStayApart) {
  RecordPoints points({"q", {}});
  record::Row set;
  set.utcMs = 5000;
  set.kind = record::Kind::Set;
  set.setPoint = 37;
  set.event = "set_sent";
  set.source = "program:warm";
  set.program = "warm";
  set.programStep = 2;
  record::Row alarm;
  alarm.utcMs = 5000;
  alarm.kind = record::Kind::Alarm;
  alarm.event = "alarm_clear";
  alarm.alarmKind = "back";
  record::Row note;
  note.utcMs = 4000;
  note.kind = record::Kind::Note;
  note.note = "lid opened";
  note.source = "window";
  EXPECT_EQ(points.Lines(set),
            "q kind=\"set\",set_point_c=37,event=\"set_sent\",source=\"program:warm\","
            "program=\"warm\",program_step=2i 5000000000\n");
  EXPECT_EQ(points.Lines(alarm),
            "q kind=\"alarm\",event=\"alarm_clear\",alarm_kind=\"back\" 5000000001\n");
  // An event's row stamped a moment before the rows around it.
  EXPECT_EQ(points.Lines(note),
            "q kind=\"note\",source=\"window\",note=\"lid opened\" 4000000000\n");
  // A second stream of the same rows (an export of the record) gives the
  // same times, so that a second load overwrites the first.
  RecordPoints again({"q", {}});
  again.Lines(set);
  EXPECT_EQ(again.Lines(alarm),
            "q kind=\"alarm\",event=\"alarm_clear\",alarm_kind=\"back\" 5000000001\n");
}

}  // namespace
}  // namespace influx
