/*
 * Reads and writes the day files' lines. FormatRow turns a Row into one CSV line, with CsvField
 * quoting each field. ParseHeader and ParseRow go the other way, both through SplitFields. The
 * header checks compare against OurColumns, the names split from kHeader. The note rule is in
 * NoteLine, NoteCell and NoteFromCell, so the writer and every reader cut and unmark notes the
 * same way. DayFileName and ParseDayFileName map a date and part to a file name and back.
 */
#include "record/RecordFormat.h"

#include <QDateTime>
#include <QList>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/Texts.h"

namespace record {

namespace {

// Splitting kHeader at each comma gives kColumnCount names. ParseHeader, IsCurrentHeader,
// IsEarlierHeader and UnknownColumns all compare against this list.
QStringList OurColumns() {
  return QString::fromLatin1(kHeader).split(u',');
}

// An absent value becomes an empty cell, which ParseNumber reads back as an empty optional rather
// than as a refusal.
QString NumberCell(const std::optional<double>& value) {
  return value ? platform::NumberText(*value) : QString();
}

struct KindName {
  const char* text;
  Kind kind;
};
// KindWord searches this table by kind and ParseRow by text. Kind::Other has no entry, so KindWord
// gives empty text for it.
constexpr KindName kKinds[] = {{"start", Kind::Start},    {"refresh", Kind::Refresh},
                               {"set", Kind::Set},        {"stop", Kind::Stop},
                               {"alarm", Kind::Alarm},    {"note", Kind::Note},
                               {"program", Kind::Program}};

// These are the names ParseRow looks for with ColumnOf when a header does not put these columns at
// this version's places.
constexpr QLatin1StringView kAlarmKindColumn("alarm_kind");
constexpr QLatin1StringView kAlarmSensorColumn("alarm_sensor");
constexpr QLatin1StringView kSourceColumn("source");
constexpr QLatin1StringView kNoteColumn("note");
constexpr QLatin1StringView kProgramColumn("program");
constexpr QLatin1StringView kProgramStepColumn("program_step");

// A note on one line: control characters (line ends among them) as
// spaces, and no spaces at either end.
QString NoteLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (QChar c : text) {
    // Other_Control covers tab, CR and LF. The Unicode line and paragraph separators are in other
    // categories, so they are named here on their own.
    const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                        c == QChar::ParagraphSeparator;
    line += breaks ? QChar(u' ') : c;
  }
  // trimmed() runs after the replacement, so a note that ended in a line end loses it along with
  // any other trailing space.
  return line.trimmed();
}

qsizetype CodePoints(const QString& text) {
  // A surrogate pair counts as one here, though it is two QChars in QString::size().
  return text.toUcs4().size();
}

// Splits one line into its RFC 4180 fields; nothing for a quote left open
// or text after a closing quote.
std::optional<QList<QString>> SplitFields(const QByteArray& line) {
  QList<QString> fields;
  fields.reserve(kColumnCount);
  const char* p = line.constData();
  qsizetype i = 0;
  const qsizetype n = line.size();
  for (;;) {
    // The quoted field's bytes are collected first and decoded as UTF-8 once, so a multi-byte
    // character is never split.
    if (i < n && p[i] == '"') {
      QByteArray field;
      ++i;
      for (;;) {
        if (i >= n) return std::nullopt;
        if (p[i] == '"') {
          // A doubled quote inside quotes is one literal quote; a single quote ends the field.
          if (i + 1 < n && p[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += p[i++];
      }
      // Only a comma or the line's end may follow a closing quote, so a line like "a"b is refused.
      if (i < n && p[i] != ',') return std::nullopt;
      fields.append(QString::fromUtf8(field));
    } else {
      // An unquoted field is taken whole, not a byte at a time: a week of
      // rows is read at once when a viewer opens.
      const qsizetype start = i;
      while (i < n && p[i] != ',') {
        // A quote inside an unquoted field is refused, as RFC 4180 asks.
        if (p[i] == '"') return std::nullopt;
        ++i;
      }
      fields.append(QString::fromUtf8(p + start, i - start));
    }
    // A trailing comma loops once more with i == n, and the unquoted branch then appends an empty
    // last field. For example, "a," gives two fields, and an empty line gives one empty field.
    if (i >= n) return fields;
    ++i;  // the comma
  }
}

// The outer optional is empty for text that is not a number. The inner one is empty for an empty
// cell. from_chars takes no leading '+' or spaces, and it reads "inf" and "nan", which isfinite
// then refuses.
std::optional<std::optional<double>> ParseNumber(const QString& text) {
  if (text.isEmpty()) return std::optional<double>();
  const QByteArray bytes = text.toLatin1();
  double value = 0;
  const char* end = bytes.constData() + bytes.size();
  const auto [ptr, ec] = std::from_chars(bytes.constData(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return std::optional<double>(value);
}

// Empty text counts as a word, so event and alarm_kind may be empty. ParseRow refuses an empty
// kind on its own.
bool IsWord(const QString& text) {
  for (QChar c : text)
    if (!(c.isLower() || c.isDigit() || c == u'_' || c == u':' || c == u'-')) return false;
  return true;
}

// The sensors an alarm can be about (empty: the module); false for any
// other text.
bool ParseAlarmSensor(const QString& text, std::optional<int>& sensor) {
  // Resetting first leaves `sensor` empty both for an empty cell and for a refused one.
  sensor.reset();
  if (text == u"1" || text == u"2") sensor = text == u"1" ? 1 : 2;
  return text.isEmpty() || sensor.has_value();
}

// Where a column stands after the first ten; -1 when the header has none.
qsizetype ColumnOf(const QStringList& columns, QLatin1StringView name) {
  // The search starts after the fixed ten, which ParseHeader has already matched by position.
  for (qsizetype i = kBaseColumnCount; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return -1;
}

}  // namespace

QString KindWord(Kind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return QString::fromLatin1(k.text);
  return QString();
}

QByteArray FormatRow(const Row& row) {
  // An unknown kind keeps the text ParseRow read, so such a row is written back unchanged.
  const QString kind = row.kind == Kind::Other ? row.kindText : KindWord(row.kind);
  const QString fields[] = {platform::OffsetTimeText(row.utcMs, row.offsetSeconds),
                            kind,
                            NumberCell(row.sensors[0].celsius),
                            SensorStateWord(row.sensors[0].state),
                            NumberCell(row.sensors[1].celsius),
                            SensorStateWord(row.sensors[1].state),
                            NumberCell(row.setPoint),
                            NumberCell(row.lowLimit),
                            NumberCell(row.highLimit),
                            row.event,
                            row.alarmKind,
                            row.alarmSensor ? QString::number(*row.alarmSensor) : QString(),
                            row.source,
                            row.note.isEmpty() ? QString() : NoteCell(row.note),
                            row.program,
                            row.programStep ? QString::number(*row.programStep) : QString()};
  QByteArray line;
  for (const QString& field : fields) {
    // The address test puts a comma before the second field even when the first field was empty
    // and left `line` empty.
    if (!line.isEmpty() || &field != &fields[0]) line += ',';
    line += CsvField(field);
  }
  line += '\n';
  return line;
}

std::optional<QStringList> ParseHeader(const QByteArray& line) {
  const auto fields = SplitFields(line);
  const QStringList ours = OurColumns();
  // Names after the tenth are kept whatever they are, so a later version's extra columns still
  // make a header; fewer than ten do not.
  if (!fields || fields->size() < kBaseColumnCount) return std::nullopt;
  for (qsizetype i = 0; i < kBaseColumnCount; ++i)
    if (fields->at(i) != ours.at(i)) return std::nullopt;
  return QStringList(*fields);
}

bool IsCurrentHeader(const QStringList& columns) {
  return columns == OurColumns();
}

bool IsEarlierHeader(const QStringList& columns) {
  const QStringList ours = OurColumns();
  // These are the first ten names (before alarms) or the first twelve (alarms, before notes), each
  // as a whole header.
  return columns == ours.mid(0, kBaseColumnCount) || columns == ours.mid(0, kAlarmColumnCount);
}

QStringList UnknownColumns(const QStringList& columns) {
  const QStringList ours = OurColumns();
  QStringList unknown;
  for (qsizetype i = kBaseColumnCount; i < columns.size(); ++i)
    if (!ours.contains(columns[i])) unknown.append(columns[i]);
  return unknown;
}

std::optional<Row> ParseRow(const QByteArray& line, const QStringList& columns) {
  const auto fields = SplitFields(line);
  // The header was judged ours already; its length is all that is asked here.
  if (!fields || fields->size() != columns.size() || columns.size() < kBaseColumnCount)
    return std::nullopt;
  const QList<QString>& f = *fields;
  Row row;

  const QDateTime at = QDateTime::fromString(f[0], Qt::ISODateWithMs);
  // An offset (or Z) is required: a time without one names no instant.
  if (!at.isValid() || at.timeSpec() == Qt::LocalTime) return std::nullopt;
  row.utcMs = at.toMSecsSinceEpoch();
  row.offsetSeconds = at.offsetFromUtc();

  row.kind = Kind::Other;
  for (const KindName& k : kKinds)
    if (f[1] == QLatin1String(k.text)) row.kind = k.kind;
  // The kind table is matched first; a known kind's text is still stored in kindText.
  if (f[1].isEmpty() || !IsWord(f[1])) return std::nullopt;
  row.kindText = f[1];

  for (int s = 0; s < 2; ++s) {
    const auto value = ParseNumber(f[2 + 2 * s]);
    const auto state = ParseSensorStateWord(f[3 + 2 * s]);
    if (!value || !state) return std::nullopt;
    // A number only where the module sent one in this reading.
    if (value->has_value() != (*state == SensorState::Reading)) return std::nullopt;
    row.sensors[s] = {*state, *value};
  }
  const auto setPoint = ParseNumber(f[6]);
  const auto low = ParseNumber(f[7]);
  const auto high = ParseNumber(f[8]);
  if (!setPoint || !low || !high) return std::nullopt;
  row.setPoint = *setPoint;
  row.lowLimit = *low;
  row.highLimit = *high;
  if (!IsWord(f[9])) return std::nullopt;
  row.event = f[9];

  // Under our own header the alarm cells stand right after event; under
  // another they are looked for by name.
  const bool current = columns.size() >= kColumnCount && columns[10] == kAlarmKindColumn &&
                       columns[11] == kAlarmSensorColumn;
  const qsizetype kindAt = current ? 10 : ColumnOf(columns, kAlarmKindColumn);
  const qsizetype sensorAt = current ? 11 : ColumnOf(columns, kAlarmSensorColumn);
  if (kindAt >= 0) {
    if (!IsWord(f[kindAt])) return std::nullopt;
    row.alarmKind = f[kindAt];
  }
  if (sensorAt >= 0) {
    if (!ParseAlarmSensor(f[sensorAt], row.alarmSensor)) return std::nullopt;
  }

  // The cells of the version with notes, right after the alarm cells under
  // our own header.
  const bool withNotes = current && columns.size() >= kColumnCount &&
                         columns[12] == kSourceColumn && columns[13] == kNoteColumn &&
                         columns[14] == kProgramColumn && columns[15] == kProgramStepColumn;
  const qsizetype sourceAt = withNotes ? 12 : ColumnOf(columns, kSourceColumn);
  const qsizetype noteAt = withNotes ? 13 : ColumnOf(columns, kNoteColumn);
  const qsizetype programAt = withNotes ? 14 : ColumnOf(columns, kProgramColumn);
  const qsizetype stepAt = withNotes ? 15 : ColumnOf(columns, kProgramStepColumn);
  // Source and program are taken as they stand, with no word check.
  if (sourceAt >= 0) row.source = f[sourceAt];
  if (noteAt >= 0) row.note = NoteFromCell(f[noteAt]);
  if (programAt >= 0) row.program = f[programAt];
  if (stepAt >= 0 && !f[stepAt].isEmpty()) {
    bool ok = false;
    const int step = f[stepAt].toInt(&ok);
    // The round-trip test refuses forms such as "01" or "+3", which toInt would accept.
    if (!ok || step < 1 || f[stepAt] != QString::number(step)) return std::nullopt;
    row.programStep = step;
  }
  return row;
}

QByteArray CsvField(const QString& field) {
  QByteArray bytes = field.toUtf8();
  // Only a comma, a quote, LF or CR makes a field quoted. For example, say "hi" is written as "say
  // ""hi""".
  if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
      !bytes.contains('\r'))
    return bytes;
  bytes.replace("\"", "\"\"");
  return '"' + bytes + '"';
}

QString NoteRefusal(const QString& text) {
  const QString line = NoteLine(text);
  if (line.isEmpty()) return QStringLiteral("A note needs some text.");
  // The count is taken after NoteLine, as NoteCell does, so an empty answer means NoteCell keeps
  // the text whole.
  const qsizetype length = CodePoints(line);
  if (length > kNoteMaxCharacters)
    return QStringLiteral("A note is at most %1 characters long; this one has %2.")
        .arg(kNoteMaxCharacters)
        .arg(length);
  return QString();
}

QString NoteCell(const QString& text) {
  QString line = NoteLine(text);
  // The cut is made in UCS-4, so it never falls inside a surrogate pair. The trim afterwards can
  // leave fewer than kNoteMaxCharacters.
  if (CodePoints(line) > kNoteMaxCharacters) {
    const QList<uint> ucs4 = line.toUcs4();
    line =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), kNoteMaxCharacters)
            .trimmed();
  }
  // What a spreadsheet takes for the start of a formula, and the apostrophe
  // itself, so that taking one off always gives the text back.
  constexpr std::u16string_view kMarked = u"=+-@'";
  // For example, -3 degrees becomes '-3 degrees, and 'quoted becomes ''quoted. NoteFromCell takes
  // one apostrophe off either. The added apostrophe can bring a cell to kNoteMaxCharacters + 1.
  if (!line.isEmpty() && kMarked.find(line.front().unicode()) != std::u16string_view::npos)
    line.prepend(u'\'');
  return line;
}

QString NoteFromCell(const QString& cell) {
  return cell.startsWith(u'\'') ? cell.mid(1) : cell;
}

QString NoteText(const QString& text) {
  return NoteFromCell(NoteCell(text));
}

QString DayFileName(const QDate& day, int part) {
  const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
  // Part 0 and part 1 both give the name without a number.
  return part <= 1 ? date + QStringLiteral(".csv")
                   : QStringLiteral("%1.%2.csv").arg(date).arg(part);
}

std::optional<std::pair<QDate, int>> ParseDayFileName(const QString& name) {
  // Fourteen is the ten characters of the date plus ".csv".
  if (!name.endsWith(QStringLiteral(".csv")) || name.size() < 14) return std::nullopt;
  const QDate day = QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  // For example, a sixteen-character name whose middle is ".3" gives part 3.
  const QString rest = name.mid(10, name.size() - 14);  // "" or ".N"
  if (rest.isEmpty()) return std::make_pair(day, 1);
  if (!rest.startsWith(u'.')) return std::nullopt;
  bool ok = false;
  const int part = rest.mid(1).toInt(&ok);
  // ".1" is refused, since part 1 is written without a number, and so are leading zeros.
  if (!ok || part < 2 || rest.mid(1) != QString::number(part)) return std::nullopt;
  return std::make_pair(day, part);
}

}  // namespace record
