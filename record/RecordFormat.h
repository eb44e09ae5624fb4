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
//   kind           start | refresh | set | stop | alarm | record | note |
//                  program | influx (later
//                  versions may add kinds; a reader keeps such a row as one
//                  without readings)
//   sensor1_c      this reading's value in degrees Celsius, "." as the
//                  decimal point, shortest text that reads back the same
//                  double; empty unless sensor1_state is reading
//   sensor1_state  reading | held | no_reply | open, or empty in a row that
//                  read nothing (start, stop, alarm)
//   sensor2_c      as sensor1_c; empty with one sensor
//   sensor2_state  as sensor1_state; empty with one sensor
//   set_point_c    the last set point whose frames all went out; empty
//                  before any
//   low_limit_c    the module's lower set-point limit; empty while unknown
//                  or when the module has none
//   high_limit_c   the module's upper limit; empty while unknown
//   event          set_sent | set_not_reached | lost | back | demo |
//                  not_responding | alarm_raise | alarm_clear |
//                  alarm_acknowledge | days_removed | program_start |
//                  program_step | program_pause | program_resume |
//                  program_end | program_not_resumed | spool_dropped, or
//                  empty; later versions may add words
//   alarm_kind     in an alarm row, the alarm's kind: deviation |
//                  band_not_reached | limit_high | limit_low | lost |
//                  set_not_reached | back (later versions may add words);
//                  empty in every other row
//   alarm_sensor   in an alarm row, the sensor it is about, 1 or 2; empty
//                  for the kinds about the module as a whole (lost,
//                  set_not_reached, back) and in every other row
//   source         who asked for a set point sent, in the rows of a Set
//                  command (kind set), and who wrote a note: window |
//                  quorvinctl:USER | web:NAME | program:NAME | mqtt (later versions may
//                  add sources); empty in every other row, and in the
//                  start-up's set row (the set point kept from the last run)
//   note           in a note row, the note's text by the note rule below
//                  (NoteCell); empty in every other row
//   program        the name of the set-point program whose step sent this
//                  set point; empty until programs run
//   program_step   that program's step, from 1; empty with program
//
// A program row (kind program) is one event of a set-point program at the
// moment it happened (event program_start, program_step, program_pause,
// program_resume, program_end, program_not_resumed), with the program and
// step columns filled and, in the note column (by the note rule), what a
// person reads of it: the step's plan ("ramp to 37 °C at 1 °C/min"), why it
// paused, who resumed it ("operator" or "auto"), how it ended
// ("completed: end hold", "stopped: abort set 20"). Like an alarm row it
// carries the set point and limits and no sensor cells. The program's own
// set points are set rows whose source is "program:NAME", with the program
// and step columns filled.
//
// A note row (kind note) is a person's line about the run, at the moment it
// was written, with its source; like an alarm row it carries the set point
// and limits and no sensor cells.
//
// An alarm row is one event of an alarm at the moment it happened: raised,
// cleared, or acknowledged by the operator (event alarm_raise, alarm_clear,
// alarm_acknowledge). It carries the set point and limits as the rows
// around it do, and no sensor cells: it reads nothing, so a line of
// readings runs through it.
//
// An influx row (event spool_dropped) says that lines waiting for InfluxDB
// were dropped for the spool's cap, how many in the note column; it
// carries the set point and limits and no sensor cells.
//
// A record row (event days_removed) says that the writer removed old day
// files (record/RecordWriter.h); it carries the set point and limits of
// the row before it, and no sensor cells.
//
// "held": the reply was not whole, and the window kept showing that
// sensor's last whole reading for this one reading; the cell is empty (the
// module did not send that number in this reading). A cell never holds a
// number the module did not send in that reading.
//
// A later version may add columns after the last one; a reader takes the
// columns it knows by the header's names and ignores the rest.
//
// Day files of the versions before alarms have only the first ten columns
// (up to event) and no alarm rows; those of the versions before notes the
// first twelve (up to alarm_sensor). Readers read them as before, with the
// missing cells empty; the writer never appends a row of this version's
// width under an earlier header, so a day that began under such a version
// goes on in the day's next part (".2.csv") from the upgrade on.
#ifndef QUORVIN_RECORD_RECORDFORMAT_H
#define QUORVIN_RECORD_RECORDFORMAT_H

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "record/SensorState.h"

namespace record {

// The header line, without its line end.
inline constexpr char kHeader[] =
    "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,"
    "set_point_c,low_limit_c,high_limit_c,event,alarm_kind,alarm_sensor,"
    "source,note,program,program_step";

// The number of columns above.
inline constexpr qsizetype kColumnCount = 16;
// The columns of the versions with alarms and before notes, up to
// alarm_sensor: the whole header of those versions.
inline constexpr qsizetype kAlarmColumnCount = 12;
// The columns every version has written, up to event: the whole header of
// the versions before alarms.
inline constexpr qsizetype kBaseColumnCount = 10;

enum class Kind { Start, Refresh, Set, Stop, Alarm, Note, Program, Other };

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
  // Alarm rows only: the kind's word, and the sensor (none: the module).
  QString alarmKind;
  std::optional<int> alarmSensor;
  // Who asked for the set point (Set rows) or wrote the note; empty: none.
  QString source;
  // Note rows only: the note's text as the person wrote it, on one line (the
  // cell is NoteCell of it; ParseRow gives NoteFromCell of the cell).
  QString note;
  // The set-point program and its step (from 1) that sent this set point.
  QString program;
  std::optional<int> programStep;
};

// Words of the kind and event columns; the state columns' words are
// record/SensorState.h's.
QString KindWord(Kind kind);
inline constexpr QLatin1StringView kEventSetSent("set_sent");
inline constexpr QLatin1StringView kEventSetNotReached("set_not_reached");
inline constexpr QLatin1StringView kEventLost("lost");
inline constexpr QLatin1StringView kEventBack("back");
inline constexpr QLatin1StringView kEventDemo("demo");
inline constexpr QLatin1StringView kEventNotResponding("not_responding");
inline constexpr QLatin1StringView kEventAlarmRaise("alarm_raise");
inline constexpr QLatin1StringView kEventAlarmClear("alarm_clear");
inline constexpr QLatin1StringView kEventAlarmAcknowledge("alarm_acknowledge");
inline constexpr QLatin1StringView kEventProgramStart("program_start");
inline constexpr QLatin1StringView kEventProgramStep("program_step");
inline constexpr QLatin1StringView kEventProgramPause("program_pause");
inline constexpr QLatin1StringView kEventProgramResume("program_resume");
inline constexpr QLatin1StringView kEventProgramEnd("program_end");
inline constexpr QLatin1StringView kEventProgramNotResumed("program_not_resumed");
// The source of a set point asked for in the window.
inline constexpr QLatin1StringView kSourceWindow("window");

// A time cell is platform::OffsetTimeText of the row's instant and offset;
// a number cell is platform::NumberText, empty for none.

// One row as a line of the file, with its "\n": UTF-8, every field quoted
// as RFC 4180 asks where it holds a comma, a quote or a line end.
QByteArray FormatRow(const Row& row);

// Reads one line (without its line end) under the header `columns` (the
// names of the header's fields, in order, as ParseHeader gives them).
// Returns the row, or nothing when the line is not a row of ours: a field
// count other than the header's, a time that is not ISO 8601 with an
// offset, a number that is not one, a state word that is not one, a value
// where the state says none, an alarm kind that is not a word, an alarm
// sensor other than 1 or 2, a program step that is not a whole number from
// 1. Unknown kinds, events and alarm kinds are rows. The cells after the
// first ten are taken by their names wherever they stand; under a header
// without them they are empty.
std::optional<Row> ParseRow(const QByteArray& line, const QStringList& columns);

// The names of a header line's fields, or nothing when it is not a header
// of this record (its first ten names are not ours, in order). The header
// of the versions before alarms (those ten alone) is one.
std::optional<QStringList> ParseHeader(const QByteArray& line);

// Whether `columns` are exactly this version's header: the only header the
// writer appends rows under.
bool IsCurrentHeader(const QStringList& columns);
// Whether `columns` are the whole header of an earlier version (this
// version's first ten or twelve names), whose files are read but never
// appended to.
bool IsEarlierHeader(const QStringList& columns);
// The names in `columns` that this version does not know (a later
// version's), in order.
QStringList UnknownColumns(const QStringList& columns);

// A note's text as a cell of the record: what a person wrote about the run
// ("lid opened for a sample"), from the window or the control socket.
// The rule, for every reader of the record:
// - One line: each line end, tab or other control character becomes a
//   space, and spaces at either end are dropped.
// - At most kNoteMaxCharacters characters (Unicode code points, counted
//   after the line rule and before the apostrophe below); NoteCell cuts a
//   longer text there, never inside a character, so that the record never
//   holds more. A caller that can tell the writer asks NoteRefusal first.
// - A text that begins with "=", "+", "-" or "@" (which a spreadsheet
//   would take for a formula) or with "'" is written with one "'" before
//   it: a spreadsheet shows such a cell as text, apostrophe included, and
//   NoteFromCell takes exactly one leading "'" off again, so every text
//   reads back as written.
// - In the file the cell is quoted as every field is (CsvField): commas,
//   quotes and the like are kept as they are.
inline constexpr qsizetype kNoteMaxCharacters = 500;
// Why `text` cannot be a note as it stands: "" when it can (it is then
// written whole); else one sentence for the writer: nothing but spaces, or
// more than kNoteMaxCharacters characters once on one line.
QString NoteRefusal(const QString& text);
// The cell a note's `text` is written as, by the rule above.
QString NoteCell(const QString& text);
// The note's text back from its cell (a reader's side).
QString NoteFromCell(const QString& cell);
// The note's text as a reader gets it back: NoteFromCell(NoteCell(text)).
QString NoteText(const QString& text);
// One field as the file holds it: the text's UTF-8, in double quotes with
// each quote doubled where it holds a comma, a quote or a line end
// (RFC 4180), else as it stands.
QByteArray CsvField(const QString& field);

// The name of a day's file: "YYYY-MM-DD.csv", or "YYYY-MM-DD.N.csv" for the
// N-th file of that day (N from 2 on).
QString DayFileName(const QDate& day, int part = 1);
// The day and part of a file name of that form; nothing for other names.
std::optional<std::pair<QDate, int>> ParseDayFileName(const QString& name);

}  // namespace record

#endif
