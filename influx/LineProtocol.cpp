/*
 * Turns a Point into one line-protocol line, escaping the measurement, tags and field keys and
 * quoting string fields. Floats are written as their shortest round-trip text, and an empty array
 * is returned when no field survives.
 */
#include "influx/LineProtocol.h"

#include <charconv>
#include <cmath>

namespace influx {
namespace {

QByteArray Escaped(const QString& text, const char* special) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() + 4);
  for (const char c : utf8) {
    // A line end or tab inside a name would split the line: a space.
    if (c == '\n' || c == '\r' || c == '\t') {
      out += "\\ ";
      continue;
    }
    // A backslash goes before each byte found in `special`; bytes of multibyte UTF-8 characters
    // never match these ASCII characters.
    for (const char* s = special; *s != '\0'; ++s)
      if (c == *s) {
        out += '\\';
        break;
      }
    out += c;
  }
  return out;
}

}  // namespace

QByteArray EscapeMeasurement(const QString& text) {
  return Escaped(text, ", ");
}

QByteArray EscapeKey(const QString& text) {
  return Escaped(text, ",= ");
}

QByteArray QuoteString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray out = "\"";
  for (const char c : utf8) {
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

QByteArray FloatText(double value) {
  char buffer[32];
  // Without a format, to_chars gives the shortest text that reads back as the same double; 32
  // bytes is enough for any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QByteArray(buffer, result.ptr - buffer);
}

QByteArray Line(const Point& point) {
  QByteArray fields;
  for (const auto& [key, value] : point.fields) {
    QByteArray text;
    if (const double* d = std::get_if<double>(&value)) {
      // NaN and infinities are dropped, so a point whose only field is one of them gives no line.
      if (!std::isfinite(*d)) continue;
      text = FloatText(*d);
    } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
      text = QByteArray::number(static_cast<qlonglong>(*i)) + 'i';
    } else if (const bool* b = std::get_if<bool>(&value)) {
      text = *b ? "true" : "false";
    } else {
      text = QuoteString(std::get<QString>(value));
    }
    // A field with an empty key is dropped, even though its text was already made.
    if (key.isEmpty()) continue;
    if (!fields.isEmpty()) fields += ',';
    fields += EscapeKey(key) + '=' + text;
  }
  if (fields.isEmpty() || point.measurement.isEmpty()) return QByteArray();
  QByteArray line = EscapeMeasurement(point.measurement);
  for (const auto& [key, value] : point.tags) {
    if (key.isEmpty() || value.isEmpty()) continue;
    line += ',' + EscapeKey(key) + '=' + EscapeKey(value);
  }
  // Measurement "temp", tag lab=A, field s1=21.5 and time 5 give "temp,lab=A s1=21.5 5" and a line
  // end.
  line += ' ' + fields + ' ' + QByteArray::number(static_cast<qlonglong>(point.timeNs)) + '\n';
  return line;
}

}  // namespace influx
