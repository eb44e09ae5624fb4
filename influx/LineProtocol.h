// InfluxDB's line protocol: one point a line, "measurement,tag=v field=v
// time". Qt Core only; it knows nothing of the program.
//
// Every name and value is escaped as the protocol asks (a comma, space or
// equals sign in a name or tag, a quote or backslash in a string field), so
// that any text a person typed (a note, a program's name, a lab's tag)
// makes one well-formed line. A line end in a string field would end the
// line early in the 1.x servers: it becomes a space.
#ifndef QUORVIN_INFLUX_LINEPROTOCOL_H
#define QUORVIN_INFLUX_LINEPROTOCOL_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <utility>
#include <variant>

namespace influx {

// A field's value: a float, an integer (written with its "i"), a boolean
// or a string.
using FieldValue = std::variant<double, int64_t, bool, QString>;

struct Point {
  QString measurement;
  // In the order given; a tag with an empty key or value is left out (the
  // protocol has no empty tag values).
  QList<std::pair<QString, QString>> tags;
  QList<std::pair<QString, FieldValue>> fields;
  // Nanoseconds since the epoch (the write's precision is "ns").
  int64_t timeNs = 0;
};

// The point as one line, with its line end. Fields whose float is not
// finite are left out (the protocol has no NaN); a point left with no field
// gives an empty array, since a line without fields is refused whole.
QByteArray Line(const Point& point);

// The escaped forms, for a reader's tests and the export's header.
QByteArray EscapeMeasurement(const QString& text);
QByteArray EscapeKey(const QString& text);  // tag keys, tag values, field keys
QByteArray QuoteString(const QString& text);

// The shortest text that reads back as the same double, with "." as the
// point: what the record writes too, so a value reads the same in both.
QByteArray FloatText(double value);

}  // namespace influx

#endif
