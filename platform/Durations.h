// A duration as people write it in Quorvin's files and commands: whole
// numbers with units from the largest down, each at most once ("90s",
// "15min", "2h", "1h30min", "2d"). One grammar for the program files and
// quorvinctl. Qt Core only; pure, any thread.
#ifndef QUORVIN_PLATFORM_DURATIONS_H
#define QUORVIN_PLATFORM_DURATIONS_H

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// The longest duration read, in ms: a year. Beyond it a duration is a slip.
inline constexpr int64_t kLongestDurationMs = 365LL * 24 * 3600 * 1000;

// `text` in ms; none when it is not a duration (units d, h, min, s,
// largest first, each at most once, whole numbers, more than zero in all,
// at most kLongestDurationMs).
std::optional<int64_t> ParseDuration(const QString& text);

}  // namespace platform

#endif
