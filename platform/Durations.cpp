/*
 * Turns a duration such as "1h30min" into milliseconds: one regular expression splits out the day,
 * hour, minute and second numbers, each is scaled and summed, and empty, zero or
 * longer-than-a-year totals give none.
 */
#include "platform/Durations.h"

#include <QRegularExpression>

namespace platform {

std::optional<int64_t> ParseDuration(const QString& text) {
  const QRegularExpression form(
      QStringLiteral("^(?:([0-9]+)d)?(?:([0-9]+)h)?(?:([0-9]+)min)?(?:([0-9]+)s)?$"));
  const QRegularExpressionMatch match = form.match(text);
  if (text.isEmpty() || !match.hasMatch()) return std::nullopt;
  constexpr int64_t kUnits[] = {24LL * 3600 * 1000, 3600LL * 1000, 60LL * 1000, 1000};
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    const QString part = match.captured(i + 1);
    if (part.isEmpty()) continue;
    // Nine digits at most keeps each product within int64: 999999999 days is about 8.6e16 ms.
    if (part.size() > 9) return std::nullopt;
    total += part.toLongLong() * kUnits[i];
    if (total > kLongestDurationMs) return std::nullopt;
  }
  // Text such as "0s" or "0h0min" matches the form but adds up to zero.
  if (total <= 0) return std::nullopt;
  return total;
}

}  // namespace platform
