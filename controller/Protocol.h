// The controller module's protocol in numbers: every wait, length and field
// position of the exchanges, named once. Positions count from 0.
#ifndef QUORVIN_CONTROLLER_PROTOCOL_H
#define QUORVIN_CONTROLLER_PROTOCOL_H

#include <cstdint>

namespace controller {

namespace protocol {

// Frames: a channel mark ("*" channel 1, "#" channel 2), a command letter, a
// register, a "P" frame's six payload characters, and a carriage return.
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kChannel2 = '#';
constexpr uint32_t kFrameLength = 5;
constexpr uint32_t kSetPointFrameLength = 11;

// Serial link.
constexpr uint32_t kBaudRate = 9600;
constexpr uint8_t kWordLength = 8;
constexpr uint32_t kLinkTimeoutMs = 200;

// Temperature readings: the wait after the query, and the reply read.
constexpr uint32_t kReadingWaitMs = 200;
constexpr uint32_t kReadingReplyBytes = 9;
// The reply's first byte marks it; the temperature field starts at
// kFieldStart and ends before kFieldEnd, or before kLongFieldEnd for a
// negative reading of sensor 1. An open sensor has kOpenMark at kFieldStart.
constexpr uint8_t kReplyMark = 'X';
constexpr uint32_t kFieldStart = 3;
constexpr uint32_t kFieldEnd = 8;
constexpr uint32_t kLongFieldEnd = 9;
constexpr uint8_t kOpenMark = '?';

// The probe for a second sensor: this many bytes within its wait mean one
// answered.
constexpr uint32_t kProbeWaitMs = 350;
constexpr uint32_t kProbeAnswerBytes = 5;

// Limit queries: polled every kLimitPollMs until the reply has come; its
// sign mark and four hexadecimal digits.
constexpr uint32_t kLimitPollMs = 25;
constexpr uint32_t kLimitReplyBytes = 9;
constexpr uint32_t kLimitSignAt = 3;
constexpr uint8_t kNegativeMark = 'A';
constexpr uint32_t kLimitDigitsStart = 5;
constexpr uint32_t kLimitDigitsEnd = 9;
// The protocol sets no bound on the limit poll, and a controller that
// answered the first reading but never a limit query would hold the
// start-up for ever. A limit reply takes about 30 ms at 9600 baud, and
// under 0.3 s even at 30 ms a byte; this gives a slow module ten times its
// need and still lets the start-up end.
constexpr uint32_t kLimitPollGiveUpMs = 3000;
// The lowest lower limit, in tenths, that counts as one: at or above it the
// lower limit applies (the Set command clamps to it and the register-02
// value is sent); below it, not. The module defines this line; why it lies
// there is not documented.
constexpr int32_t kLowestValidLowLimit = -1998;

// Set-point replies: polled every kSetPointPollMs, at most
// kSetPointPollTries times, then read whether or not they came.
constexpr uint32_t kSetPointPollMs = 100;
constexpr int kSetPointPollTries = 5;
constexpr uint32_t kSetPointReplyBytes = 4;

// The stop frames go to each channel this far apart.
constexpr uint32_t kStopGapMs = 100;

}  // namespace protocol

}  // namespace controller

#endif
