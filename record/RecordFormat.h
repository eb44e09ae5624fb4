// The record's format: one CSV file a day of every reading of the module,
// the contract between Quorvin, which writes it, and every program that
// reads it (quorvin-history among them). Nothing here knows the controller
// or a window; only Qt Core.
//
// A day file is RFC 4180 CSV in UTF-8 with CRLF or LF line ends (we write
// LF), its first line the header below. Its name is the local date of its
// rows, "YYYY-MM-DD.csv"; a file that is not ours on that date makes the
// writer go on in "YYYY-MM-DD.2.csv", then ".3.csv", and so on.
//
// Columns, in this order:
//   time           ISO 8601, milliseconds and the UTC offset of the writer's
//                  local time: 2026-10-25T02:30:00.000+01:00
//   kind           start | refresh | set | stop (later versions may add
//                  kinds; a reader keeps such a row as one without readings)
//   sensor1_c      this reading's value in degrees Celsius, "." as the
//                  decimal point, shortest text that reads back the same
//                  double; empty unless sensor1_state is reading
//   sensor1_state  reading | held | no_reply | open, or empty in a row that
//                  read nothing (start, stop)
//   sensor2_c      as sensor1_c; empty with one sensor
//   sensor2_state  as sensor1_state; empty with one sensor
//   set_point_c    the last set point whose frames all went out; empty
//                  before any
//   low_limit_c    the module's lower set-point limit; empty while unknown
//                  or when the module has none
//   high_limit_c   the module's upper limit; empty while unknown
//   event          set_sent | set_not_reached | lost | back | demo |
//                  not_responding, or empty; later versions may add words
//
// "held": the reply was not whole, and the window kept showing that
// sensor's last whole reading for this one reading; the cell is empty (the
// module did not send that number in this reading). A cell never holds a
// number the module did not send in that reading.
//
// A later version may add columns after the last one; a reader takes the
// columns it knows by the header's names and ignores the rest.
#ifndef QUORVIN_RECORD_RECORDFORMAT_H
#define QUORVIN_RECORD_RECORDFORMAT_H

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace record {

// The header line, without its line end.
inline constexpr char kHeader[] =
    "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,"
    "set_point_c,low_limit_c,high_limit_c,event";

// The number of columns above.
inline constexpr qsizetype kColumnCount = 10;

enum class Kind { Start, Refresh, Set, Stop, Other };

enum class SensorState {
  None,     // no reading in this row (start, stop), or no such sensor
  Reading,  // a whole reply: the value is there
  Held,     // a reply that was not whole; the label kept the last reading
  NoReply,  // nothing came
  Open,     // the module reported an open sensor
};

struct SensorCell {
  SensorState state = SensorState::None;
  std::optional<double> celsius;  // only with SensorState::Reading
};

// One row. The time is kept as the instant (UTC milliseconds) and the
// writer's UTC offset at that instant, so that a reader draws it in its own
// local time whatever time zone wrote it.
struct Row {
  int64_t utcMs = 0;
  int offsetSeconds = 0;
  Kind kind = Kind::Refresh;
  QString kindText;  // as written, for kinds this version does not know
  std::array<SensorCell, 2> sensors;
  std::optional<double> setPoint;
  std::optional<double> lowLimit;
  std::optional<double> highLimit;
  QString event;  // empty, or one word
};

// Words of the kind, state and event columns.
QString KindWord(Kind kind);
QString StateWord(SensorState state);
inline constexpr QLatin1StringView kEventSetSent("set_sent");
inline constexpr QLatin1StringView kEventSetNotReached("set_not_reached");
inline constexpr QLatin1StringView kEventLost("lost");
inline constexpr QLatin1StringView kEventBack("back");
inline constexpr QLatin1StringView kEventDemo("demo");
inline constexpr QLatin1StringView kEventNotResponding("not_responding");

// The time cell of an instant with a given UTC offset, e.g.
// "2026-10-25T02:30:00.000+01:00".
QString TimeText(int64_t utcMs, int offsetSeconds);
// A number cell: "." as the decimal point whatever the locale, the shortest
// text that reads back as the same double; empty for none.
QString NumberText(const std::optional<double>& value);

// One row as a line of the file, with its "\n": UTF-8, every field quoted
// as RFC 4180 asks where it holds a comma, a quote or a line end.
QByteArray FormatRow(const Row& row);

// Reads one line (without its line end) under the header `columns` (the
// names of the header's fields, in order). Returns the row, or nothing when
// the line is not a row of ours: a field count other than the header's, a
// time that is not ISO 8601 with an offset, a number that is not one, a
// state word that is not one, a value where the state says none. Unknown
// kinds and events are rows.
std::optional<Row> ParseRow(const QByteArray& line, const QStringList& columns);

// The names of a header line's fields, or nothing when it is not a header
// of this record (its first ten names are not ours, in order).
std::optional<QStringList> ParseHeader(const QByteArray& line);

// The name of a day's file: "YYYY-MM-DD.csv", or "YYYY-MM-DD.N.csv" for the
// N-th file of that day (N from 2 on).
QString DayFileName(const QDate& day, int part = 1);
// The day and part of a file name of that form; nothing for other names.
std::optional<std::pair<QDate, int>> ParseDayFileName(const QString& name);

}  // namespace record

#endif
