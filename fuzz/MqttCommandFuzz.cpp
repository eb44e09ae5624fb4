// A command payload on set_point/set as the feed reads it, then its text by
// the set-point rule, and the outcome published for it: any bytes, as the
// client hands them over (cut to one byte more than the longest obeyed).
// Properties: a payload over the longest is refused, never read as a set
// point; one within it that is UTF-8 gives its text with the blanks around
// it left out; the outcome is one JSON object that names the command as
// shown.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>

#include "fuzz/Property.h"
#include "mqtt/Topics.h"
#include "platform/SetPointText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray payload(
      reinterpret_cast<const char*>(data),
      static_cast<qsizetype>(std::min<size_t>(size, mqtt::kLongestCommandBytes + 1)));
  const mqtt::CommandText command = mqtt::ReadCommand(payload);
  if (payload.size() > mqtt::kLongestCommandBytes) {
    Check(!command.refusal.isEmpty() && command.text.isEmpty(), "a long payload taken");
    Check(command.shown.endsWith(QChar(0x2026)), "a long payload shown whole");
  } else if (command.refusal.isEmpty()) {
    Check(command.text == QString::fromUtf8(payload).trimmed(), "the text is not the payload's");
    const platform::SetPointReading reading = platform::ReadSetPoint(command.text);
    Check(reading.celsius.has_value() == reading.why.isEmpty(), "a reading and a reason");
  }
  const QString why = command.refusal.isEmpty() ? QStringLiteral("why") : command.refusal;
  const QByteArray outcome =
      mqtt::OutcomePayload(command.shown, QStringLiteral("refused"), std::nullopt, why);
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(outcome, &error);
  Check(error.error == QJsonParseError::NoError && doc.isObject(), "the outcome is no JSON object");
  Check(doc.object().value(QStringLiteral("command")).toString() == command.shown,
        "the outcome names another command");
  return 0;
}
