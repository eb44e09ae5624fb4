// The eight driver calls that take a handle, each with arguments that are
// good for an open device: for tests of what every one of them does with a
// handle that is null, unknown, lost or fine.
#ifndef QUORVIN_TESTS_DRIVERS_HANDLECALLS_H
#define QUORVIN_TESTS_DRIVERS_HANDLECALLS_H

#include <functional>
#include <vector>

#include "d2xx/Driver.h"

namespace drivertest {

struct HandleCall {
  const char* name;
  std::function<FT_STATUS(d2xx::Driver&, FT_HANDLE)> call;
};

inline const std::vector<HandleCall>& HandleCalls() {
  static char frame[] = "*X01\r";
  static char buffer[16];
  static uint32_t count;
  static const std::vector<HandleCall> calls = {
      {"SetFlowControl",
       [](d2xx::Driver& d, FT_HANDLE h) {
         return d.SetFlowControl(h, FT_FLOW_NONE, FT_XON_CHAR, FT_XOFF_CHAR);
       }},
      {"SetDataCharacteristics",
       [](d2xx::Driver& d, FT_HANDLE h) {
         return d.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
       }},
      {"SetBaudRate", [](d2xx::Driver& d, FT_HANDLE h) { return d.SetBaudRate(h, 9600); }},
      {"Purge", [](d2xx::Driver& d, FT_HANDLE h) { return d.Purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
      {"SetTimeouts", [](d2xx::Driver& d, FT_HANDLE h) { return d.SetTimeouts(h, 200, 200); }},
      {"GetQueueStatus", [](d2xx::Driver& d, FT_HANDLE h) { return d.GetQueueStatus(h, &count); }},
      {"Write", [](d2xx::Driver& d, FT_HANDLE h) { return d.Write(h, frame, 5, &count); }},
      {"Read", [](d2xx::Driver& d, FT_HANDLE h) { return d.Read(h, buffer, 9, &count); }},
  };
  return calls;
}

}  // namespace drivertest

#endif
