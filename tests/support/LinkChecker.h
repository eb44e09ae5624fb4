// Checks the link's use from the driver's side, as a TestDriver observer:
// every frame written is one of the protocol's, no frame goes out while
// another exchange waits for its reply, every read asks for the reply's
// length, and nothing follows the stop frames.
//
// Failing calls count like the others: a frame handed to a bridge that is
// gone was still sent by the program. Every fault found is kept in `faults`
// as a sentence; the checker never stops the program.
#ifndef QUORVIN_TESTS_LINKCHECKER_H
#define QUORVIN_TESTS_LINKCHECKER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestDriver.h"

class LinkChecker {
 public:
  std::vector<std::string> faults;
  bool stopped = false;  // "#Z02" has been written

  void operator()(const DriverCall& call) {
    // A limit query that got no reply gives up after 3 s without reading.
    if (call.name == "FT_Write" && last_[1] == 'R' && call.atUs - lastAtUs_ >= 3000000)
      pendingRead_ = 0;
    if (call.name == "FT_Write") {
      Write(call.bytes);
      lastAtUs_ = call.atUs;
    }
    if (call.name == "FT_Read") Read(static_cast<uint32_t>(call.args[1]));
  }

 private:
  void Fault(const std::string& what) { faults.push_back(what); }
  void Write(const std::string& frame) {
    if (stopped) Fault("sent after the stop: " + frame);
    if (pendingRead_ != 0) Fault("interleaved: " + frame + " before the reply to " + last_);
    if (last_ == "*Z02\r" && frame != "#Z02\r") Fault("stop cut into by " + frame);
    if (!Known(frame)) {
      Fault("not a frame of the protocol: " + frame);
      last_ = "  ";
      return;
    }
    const std::string body = frame.substr(1, 3);
    if (body == "X01")
      pendingRead_ = frame[0] == '#' && last_ != "*X01\r" ? 0 : 9;
    else if (body == "R01" || body == "R02")
      pendingRead_ = 9;
    else if (frame[1] == 'P')
      pendingRead_ = 4;
    else
      pendingRead_ = 0;
    if (frame == "#Z02\r") stopped = true;
    last_ = frame;
  }
  void Read(uint32_t n) {
    if (n != pendingRead_) Fault("read of " + std::to_string(n) + " after " + last_);
    pendingRead_ = 0;
  }
  // "*X01", "#X01", "*R01", "*R02", "*Z02", "#Z02", and "*P01", "*P02",
  // "#P01", "#P02" with a sign pair and four upper-case hexadecimal digits;
  // each with its carriage return and nothing else.
  static bool Known(const std::string& frame) {
    if (frame.size() < 5 || frame.back() != '\r') return false;
    const std::string body = frame.substr(0, frame.size() - 1);
    for (const char* fixed : {"*X01", "#X01", "*R01", "*R02", "*Z02", "#Z02"})
      if (body == fixed) return true;
    if (body.size() != 10 || (body[0] != '*' && body[0] != '#')) return false;
    if (body.compare(1, 3, "P01") != 0 && body.compare(1, 3, "P02") != 0) return false;
    if (body.compare(4, 2, "20") != 0 && body.compare(4, 2, "A0") != 0) return false;
    for (size_t i = 6; i < 10; ++i) {
      const char c = body[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }

  uint32_t pendingRead_ = 0;
  std::string last_ = "  ";
  uint64_t lastAtUs_ = 0;
};

#endif
