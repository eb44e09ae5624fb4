// The controller's set-point limits, read once at start-up. Each query is
// one exchange (controller/Exchange.h) and waits: it polls until the 9-byte
// reply has come (25 ms a pass), at most 3 s.
#ifndef QUORVIN_CONTROLLER_LIMITS_H
#define QUORVIN_CONTROLLER_LIMITS_H

#include <cstdint>

// The lower limit ("*R01") in tenths of a degree, negative when the reply's
// sign mark is "A". The upper limit ("*R02") in tenths, never negative.
// Both leave the queues purged when they return. Both raise
// platform::EConvertError when the reply's digits are not hexadecimal and
// platform::Exception when no reply came within 3 s; then the queues are
// left as they are.
int32_t ReadLowLimit();
int32_t ReadHighLimit();

#endif
