/*
 * Turns alarm kinds and events into words: the fixed words used in files and labels, and the
 * titles and sentences shown to people. KindWord and KindFromWord both search the one table
 * kWords, so a kind and its word map both ways. AlarmTitle and AlarmSentence build their text only
 * from their arguments and keep no state.
 */
#include "alarms/AlarmTypes.h"

#include <QLocale>
#include <array>
#include <utility>

namespace alarms {
namespace {

// Each kind appears once, in enum order. A kind added to the enum but not to this table would get
// an empty word from KindWord and could never be read back by KindFromWord.
constexpr std::array<std::pair<Kind, const char*>, 8> kWords{{
    {Kind::Deviation, "deviation"},
    {Kind::BandNotReached, "band_not_reached"},
    {Kind::LimitHigh, "limit_high"},
    {Kind::LimitLow, "limit_low"},
    {Kind::Lost, "lost"},
    {Kind::SetNotReached, "set_not_reached"},
    {Kind::Back, "back"},
    {Kind::ProgramGuard, "program_guard"},
}};

// Uses one decimal in the default locale's format, so 21.44 gives "21.4 °C", and in a locale with
// a decimal comma it gives "21,4 °C".
QString Celsius(double value) {
  return QLocale().toString(value, 'f', 1) + QStringLiteral(" °C");
}

}  // namespace

QString KindWord(Kind kind) {
  for (const auto& [k, word] : kWords) {
    if (k == kind) return QString::fromLatin1(word);
  }
  return {};
}

// The match is exact and case-sensitive, so "Deviation" or " lost" give nothing.
std::optional<Kind> KindFromWord(const QString& word) {
  for (const auto& [k, w] : kWords) {
    if (word == QLatin1String(w)) return k;
  }
  return std::nullopt;
}

// True for the kinds that carry a sensor number. Lost, SetNotReached and Back concern the module
// and give false.
bool IsSensorKind(Kind kind) {
  return kind == Kind::Deviation || kind == Kind::BandNotReached || kind == Kind::LimitHigh ||
         kind == Kind::LimitLow || kind == Kind::ProgramGuard;
}

bool AsksForAction(Kind kind) {
  return kind == Kind::Back;
}

QString EventWord(EventType type) {
  switch (type) {
    case EventType::Raise:
      return QStringLiteral("raise");
    case EventType::Clear:
      return QStringLiteral("clear");
    case EventType::Acknowledge:
      return QStringLiteral("acknowledge");
  }
  return {};
}

// Only the sensor kinds put the number into the title. The module kinds ignore it, so kNoSensor
// never shows.
QString AlarmTitle(Kind kind, int sensor) {
  const QString s = QString::number(sensor);
  switch (kind) {
    case Kind::Deviation:
      return QStringLiteral("Deviation on sensor %1").arg(s);
    case Kind::BandNotReached:
      return QStringLiteral("Set point not reached on sensor %1").arg(s);
    case Kind::LimitHigh:
      return QStringLiteral("High limit on sensor %1").arg(s);
    case Kind::LimitLow:
      return QStringLiteral("Low limit on sensor %1").arg(s);
    case Kind::Lost:
      return QStringLiteral("Module lost");
    case Kind::SetNotReached:
      return QStringLiteral("Set point did not reach the module");
    case Kind::Back:
      return QStringLiteral("Press Set: module back");
    case Kind::ProgramGuard:
      return QStringLiteral("Program off its plan on sensor %1").arg(s);
  }
  return {};
}

// Builds the body from the kind, then adds a prefix by event type. A raise returns the body bare,
// a clear puts "Cleared: " before it, and an acknowledge puts "Acknowledged: ".
QString AlarmSentence(const AlarmEvent& event) {
  const bool cleared = event.type == EventType::Clear;
  QString what;
  switch (event.kind) {
    case Kind::Deviation:
    case Kind::BandNotReached:
    case Kind::LimitHigh:
    case Kind::LimitLow:
    case Kind::ProgramGuard: {
      // The reading and the reference are each optional. With neither, the sentence is just
      // "Sensor 2."; with both it reads like "Sensor 1 reads 21.4 °C; the high limit is 20.0 °C."
      what = QStringLiteral("Sensor %1").arg(event.sensor);
      if (event.celsius) what += QStringLiteral(" reads ") + Celsius(*event.celsius);
      if (event.reference) {
        // Names what the reference is: the limit for the two limit kinds, the plan for
        // ProgramGuard, and the set point for Deviation and BandNotReached.
        const QString against = event.kind == Kind::LimitHigh  ? QStringLiteral("the high limit")
                                : event.kind == Kind::LimitLow ? QStringLiteral("the low limit")
                                : event.kind == Kind::ProgramGuard
                                    ? QStringLiteral("the program's planned set point")
                                    : QStringLiteral("the set point");
        what += QStringLiteral("; %1 is %2").arg(against, Celsius(*event.reference));
      }
      what += QLatin1Char('.');
      break;
    }
    // The module kinds word a raise and a clear differently. An acknowledge reuses the raise
    // wording behind its prefix.
    case Kind::Lost:
      what = cleared ? QStringLiteral("Whole readings come from the module again.")
                     : QStringLiteral("No whole reading comes from the module.");
      break;
    case Kind::SetNotReached:
      what =
          cleared
              ? QStringLiteral("A set point reached the module.")
              : QStringLiteral("The module did not take the set point; it runs on the one before.");
      break;
    case Kind::Back:
      what = cleared ? QStringLiteral("Set was pressed, or the notice dismissed.")
                     : QStringLiteral(
                           "The module answers again and may have lost its set point: press Set "
                           "to send it.");
      break;
  }
  switch (event.type) {
    case EventType::Raise:
      return what;
    case EventType::Clear:
      return QStringLiteral("Cleared: ") + what;
    case EventType::Acknowledge:
      return QStringLiteral("Acknowledged: ") + what;
  }
  return what;
}

}  // namespace alarms
