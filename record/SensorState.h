// A sensor's state in one reading and the word that names it: one list for
// every file that shows a sensor (the record's state columns, status.json's
// "state"), so that the files cannot come to name one state two ways. The
// words are part of those files' formats; Qt Core only.
#ifndef QUORVIN_RECORD_SENSORSTATE_H
#define QUORVIN_RECORD_SENSORSTATE_H

#include <QLatin1StringView>
#include <QStringView>
#include <optional>

namespace record {

enum class SensorState {
  None,     // no reading in this row (start, stop), or no such sensor
  Reading,  // a whole reply: the value is there
  Held,     // a reply that was not whole; the window kept the last reading
  NoReply,  // nothing came
  Open,     // the module reported an open sensor
};

namespace sensor_state_detail {
struct Word {
  QLatin1StringView text;
  SensorState state;
};
inline constexpr Word kWords[] = {{QLatin1StringView("reading"), SensorState::Reading},
                                  {QLatin1StringView("held"), SensorState::Held},
                                  {QLatin1StringView("no_reply"), SensorState::NoReply},
                                  {QLatin1StringView("open"), SensorState::Open}};
}  // namespace sensor_state_detail

// The word of a state ("reading", "held", "no_reply", "open"); empty for
// None, which no file writes as a word.
constexpr QLatin1StringView SensorStateWord(SensorState state) {
  for (const auto& w : sensor_state_detail::kWords)
    if (w.state == state) return w.text;
  return {};
}

// The state a word names; an empty text is None. Nothing for any other
// text (case matters: the files write the words in lower case).
inline std::optional<SensorState> ParseSensorStateWord(QStringView text) {
  if (text.isEmpty()) return SensorState::None;
  for (const auto& w : sensor_state_detail::kWords)
    if (text == w.text) return w.state;
  return std::nullopt;
}

}  // namespace record

#endif
