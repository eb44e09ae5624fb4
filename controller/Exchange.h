// The command exchange with the controller module: the wait that keeps the
// window working while the controller answers, the purge, the frame writer,
// the two polls and the reply text. The text-to-number conversions are in
// controller/Conversions.h.
//
// Frames are built straight in LinkOutBuffer and replies taken straight out
// of LinkInBuffer (link/D2XXUnit.h). The link carries one exchange at a time:
// every routine that talks to the controller holds an ExchangeScope while it
// runs, and starting one while another is open fails loudly.
//
// Routines marked "waits" below handle window messages while they wait, so
// other handlers (a timer tick, a click, a close) may run inside them.
#ifndef QUORVIN_CONTROLLER_EXCHANGE_H
#define QUORVIN_CONTROLLER_EXCHANGE_H

#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

// Waits. Returns no earlier than `ms` milliseconds after the call, handling
// the window's messages meanwhile (at least one pass), and blocks between
// messages rather than spinning. WaitPumping(0) returns at once and handles
// nothing. The elapsed time is taken in unsigned 32-bit arithmetic, so a wait
// across the wrap of the tick count ends on time.
void WaitPumping(uint32_t ms);

// The reply text: ten characters, blanks but for characters 1 to k, which
// take the first k bytes of LinkInBuffer, one character each (0 to 255).
QString ReplyText(int k);
// Character `position` (counted from 1) of a reply text.
inline QChar ReplyChar(const QString& reply, int position) {
  return reply.at(position - 1);
}
// Characters `from` to `to` (counted from 1) of a reply text.
inline QString ReplyField(const QString& reply, int from, int to) {
  return reply.mid(from - 1, to - from + 1);
}

// Purges both of the driver's queues: transmit, then receive.
void Purge();

// Puts a frame (its text, then a carriage return) at the start of
// LinkOutBuffer and sends it. Returns the count the driver wrote: the
// frame's length unless the bridge is gone.
uint32_t WriteFrame(std::string_view text);

// Sends the frame of `length` bytes in LinkOutBuffer again, to channel 2:
// its first byte becomes "#", the rest stays as it is. Returns the count
// the driver wrote.
uint32_t WriteFrameToChannel2(uint32_t length);

// Polls after an "R" frame until 9 bytes wait: a queue query, 25 ms, again.
// Waits. Gives up after 3 s, raising platform::Exception (the controller did
// not answer the limit query).
void LimitPoll();
// The protocol sets no bound on the limit poll, and a controller that
// answered the first reading but never a limit query would hold the
// start-up for ever. A limit reply is 9 bytes 20 ms after the frame: about
// 30 ms at 9600 baud, and under 0.3 s even at 30 ms a byte, so 3 s gives a
// slow module ten times its need and still lets the start-up end.
constexpr uint32_t kLimitPollGiveUpMs = 3000;

// Takes the reply to a "P" frame: polls the queue (at most five 100 ms
// waits, ending at once on a failing queue query), then reads 4 bytes
// whether or not they came. Waits.
void TakeSetPointReply();

// Raised when an exchange is started while another is running: a fault in
// the caller, never sent to the controller.
class ExchangeOverlap : public std::logic_error {
 public:
  ExchangeOverlap() : std::logic_error("an exchange was started while another was running") {}
};

// Marks the link busy for the life of one exchange. End() marks it idle and
// tells the boundary hook; a scope left by an error marks it idle without.
class ExchangeScope {
 public:
  ExchangeScope();  // raises ExchangeOverlap if an exchange is running
  ~ExchangeScope();
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;
  void End();

 private:
  bool open_ = true;
};

// Whether an exchange is running now.
bool ExchangeRunning();

// Called after every exchange that ends normally, with the link idle again.
// The application gives up the rest of a sequence by raising from here.
void SetExchangeBoundaryHook(std::function<void()> hook);

#endif
