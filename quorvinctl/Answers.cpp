/*
 * Turns a Done answer's fields into text for a person, chosen by the request's kind. A status
 * prints as indented JSON with empty brackets compacted, alarms and listed programs print one a
 * line, and every other kind prints a single line. StatusLine builds the one-line status form that
 * a watch answer prints, and Number gives every temperature one decimal. Missing fields are not
 * errors: they read as empty text or zero, so an answer without them still prints.
 */
#include "quorvinctl/Answers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace quorvinctl {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;

// Every answer line here passes through this; the status JSON does not.
void Line(FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fputc('\n', stream);
}

namespace {

// One decimal always: 37 prints as "37.0", and 36.96 also as "37.0".
QString Number(double value) {
  return QString::number(value, 'f', 1);
}

// A program request's answer: the programs found, one a line with its
// steps; or the one loaded, on one line.
void ShowProgram(const Request& request, const QJsonObject& f, FILE* out) {
  // Any text other than "list" shows the program in the answer's "program" field, or says that
  // none runs.
  if (request.text == u"list") {
    const QJsonArray programs = f.value(QLatin1String("programs")).toArray();
    // An empty list still prints one line, naming the folders searched, joined with commas.
    if (programs.isEmpty())
      Line(out, QStringLiteral("no program in ") +
                    f.value(QLatin1String("folders")).toVariant().toStringList().join(u", "));
    for (const QJsonValue& value : programs) {
      const QJsonObject program = value.toObject();
      const QString name = program.value(QLatin1String("name")).toString();
      // A program that could not be read shows its fault in place of its steps, then the loop
      // moves on.
      if (program.contains(QLatin1String("fault"))) {
        Line(out, QStringLiteral("%1: refused: %2")
                      .arg(name, program.value(QLatin1String("fault")).toString()));
        continue;
      }
      QStringList steps;
      for (const QJsonValue& step : program.value(QLatin1String("steps")).toArray())
        steps << step.toString();
      Line(out, QStringLiteral("%1: %2").arg(name, steps.join(QStringLiteral("; "))));
    }
    return;
  }
  const QJsonValue loaded = f.value(QLatin1String("program"));
  if (!loaded.isObject()) {
    Line(out, QStringLiteral("no program runs"));
    return;
  }
  const QJsonObject p = loaded.toObject();
  // Example: "warmup step 2/4 STATE: PLAN, planned 37.0 °C, 120 s left (WHY)". Each tail part is
  // added only when its field is present or non-empty.
  QString text = QStringLiteral("%1 step %2/%3 %4: %5")
                     .arg(p.value(QLatin1String("name")).toString())
                     .arg(p.value(QLatin1String("step")).toInt())
                     .arg(p.value(QLatin1String("steps")).toInt())
                     .arg(p.value(QLatin1String("state")).toString(),
                          p.value(QLatin1String("plan")).toString());
  if (p.value(QLatin1String("planned_set_point_c")).isDouble())
    text += QStringLiteral(", planned %1 °C")
                .arg(Number(p.value(QLatin1String("planned_set_point_c")).toDouble()));
  if (p.value(QLatin1String("left_s")).isDouble())
    text += QStringLiteral(", %1 s left").arg(p.value(QLatin1String("left_s")).toInt());
  const QString why = p.value(QLatin1String("why")).toString();
  if (!why.isEmpty()) text += QStringLiteral(" (") + why + u')';
  Line(out, text);
}

// How a wait settled: "settled after 42 s (sensor 1 read 30.1 °C)".
QString Settled(const QJsonObject& f) {
  // settled_s prints with no decimals, so 41.6 becomes "42".
  return QStringLiteral("settled after %1 s (sensor 1 read %2 °C)")
      .arg(QString::number(f.value(QLatin1String("settled_s")).toDouble(), 'f', 0),
           Number(f.value(QLatin1String("last_reading_c")).toDouble()));
}

}  // namespace

// Parts are joined by "; ", e.g. "TIME; module M; sensor 1 30.1 °C; set point none; no alarm". A
// program part is added only when the status carries a program object.
QString StatusLine(const QJsonObject& status) {
  QStringList parts;
  parts << status.value(QLatin1String("time")).toString()
        << QStringLiteral("module ") + status.value(QLatin1String("module")).toString();
  for (const QJsonValue& value : status.value(QLatin1String("sensors")).toArray()) {
    const QJsonObject sensor = value.toObject();
    // A sensor whose celsius is not a number shows its state word instead.
    const QJsonValue celsius = sensor.value(QLatin1String("celsius"));
    parts << QStringLiteral("sensor %1 %2")
                 .arg(sensor.value(QLatin1String("sensor")).toInt())
                 .arg(celsius.isDouble() ? Number(celsius.toDouble()) + QStringLiteral(" °C")
                                         : sensor.value(QLatin1String("state")).toString());
  }
  const QJsonValue setPoint = status.value(QLatin1String("set_point_celsius"));
  parts << QStringLiteral("set point ") + (setPoint.isDouble()
                                               ? Number(setPoint.toDouble()) + QStringLiteral(" °C")
                                               : QStringLiteral("none"));
  const QJsonValue program = status.value(QLatin1String("program"));
  if (program.isObject()) {
    const QJsonObject p = program.toObject();
    parts << QStringLiteral("program %1 step %2/%3 %4")
                 .arg(p.value(QLatin1String("name")).toString())
                 .arg(p.value(QLatin1String("step")).toInt())
                 .arg(p.value(QLatin1String("steps")).toInt())
                 .arg(p.value(QLatin1String("state")).toString());
  }
  QStringList alarms;
  for (const QJsonValue& value : status.value(QLatin1String("alarms")).toArray()) {
    const QJsonObject alarm = value.toObject();
    QString text = alarm.value(QLatin1String("kind")).toString();
    // A sensor number is added only for an alarm that carries one.
    if (alarm.value(QLatin1String("sensor")).isDouble())
      text += QStringLiteral(" sensor %1").arg(alarm.value(QLatin1String("sensor")).toInt());
    alarms << text;
  }
  parts << (alarms.isEmpty() ? QStringLiteral("no alarm")
                             : QStringLiteral("alarms: ") + alarms.join(QStringLiteral(", ")));
  return parts.join(QStringLiteral("; "));
}

void ShowAnswer(const Request& request, const Answer& answer, FILE* out) {
  const QJsonObject& f = answer.fields;
  switch (request.kind) {
    case RequestKind::Status: {
      // Qt writes an empty array or object over two lines; a person reads
      // "[]" at a glance.
      QString text = QString::fromUtf8(QJsonDocument(f.value(QLatin1String("status")).toObject())
                                           .toJson(QJsonDocument::Indented));
      // Example: "\"alarms\": [\n        ]" becomes "\"alarms\": []"; the \s* also takes the
      // indentation before the closing bracket.
      text.replace(QRegularExpression(QStringLiteral("\\[\\n\\s*\\]")), QStringLiteral("[]"));
      text.replace(QRegularExpression(QStringLiteral("\\{\\n\\s*\\}")), QStringLiteral("{}"));
      // Written as UTF-8 with fputs rather than Line, because Qt's indented text already ends with
      // a line break.
      std::fputs(text.toUtf8().constData(), out);
      return;
    }
    case RequestKind::Alarms: {
      const QJsonArray alarms = f.value(QLatin1String("alarms")).toArray();
      // An empty list still prints a line, so the reader sees that an answer came.
      if (alarms.isEmpty()) Line(out, QStringLiteral("no active alarm"));
      for (const QJsonValue& value : alarms) {
        const QJsonObject alarm = value.toObject();
        QString text = alarm.value(QLatin1String("kind")).toString();
        if (alarm.value(QLatin1String("sensor")).isDouble())
          text += QStringLiteral(" sensor %1").arg(alarm.value(QLatin1String("sensor")).toInt());
        text += QStringLiteral(" since ") + alarm.value(QLatin1String("since")).toString();
        if (alarm.value(QLatin1String("acknowledged")).toBool())
          text += QStringLiteral(", acknowledged");
        Line(out, text);
      }
      return;
    }
    case RequestKind::Set: {
      // set_point_c is the value that actually went out; the typed text is compared against it
      // below.
      const double sent = f.value(QLatin1String("set_point_c")).toDouble();
      QString text = QStringLiteral("set point %1 °C sent").arg(Number(sent));
      // The module's limits clamp a value beyond them: say so, as the
      // value sent is not the one asked for. (The wire's tenths, cut toward
      // zero, are no clamp.)
      bool ok = false;
      const double asked = request.text.trimmed().toDouble(&ok);
      // The 0.15 margin lets the truncated tenths pass. Asked 37.19 with 37.1 sent differs by
      // 0.09, so no note is added. Asked 45 with 40.0 sent adds the above-limit note. A text that
      // is no number adds no note.
      if (ok && asked > sent + 0.15)
        text += QStringLiteral(" (%1 is above the module's upper limit: clamped)")
                    .arg(request.text.trimmed());
      else if (ok && asked < sent - 0.15)
        text += QStringLiteral(" (%1 is below the module's lower limit: clamped)")
                    .arg(request.text.trimmed());
      // Only a set with settle options returns settled_s; Run has already refused such a set when
      // the field is absent.
      if (f.value(QLatin1String("settled_s")).isDouble()) text += QStringLiteral("; ") + Settled(f);
      Line(out, text);
      return;
    }
    case RequestKind::Wait:
      Line(out,
           QStringLiteral("%1 °C: ").arg(Number(f.value(QLatin1String("set_point_c")).toDouble())) +
               Settled(f));
      return;
    case RequestKind::Watch:
      // The same single line that StatusLine gives for each status.
      Line(out, StatusLine(f.value(QLatin1String("status")).toObject()));
      return;
    case RequestKind::Ack:
      Line(out,
           QStringLiteral("%1 acknowledged").arg(f.value(QLatin1String("acknowledged")).toInt()));
      return;
    case RequestKind::Dismiss:
      Line(out, QStringLiteral("\"Press Set\" notice dismissed"));
      return;
    case RequestKind::Note:
      Line(out, QStringLiteral("note written: ") + f.value(QLatin1String("note")).toString());
      return;
    case RequestKind::Program:
      ShowProgram(request, f, out);
      return;
  }
}

}  // namespace quorvinctl
