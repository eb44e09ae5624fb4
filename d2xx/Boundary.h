// The C boundary of a driver library (link/D2XX4XE.h): no exception may
// cross into the program, which is C to the library. Every entry point runs
// its call through Guarded.
#ifndef QUORVIN_D2XX_BOUNDARY_H
#define QUORVIN_D2XX_BOUNDARY_H

#include "link/D2XX4XE.h"

namespace d2xx {

// call(), or FT_OTHER_ERROR when it raises anything at all (memory running
// out included).
template <typename Call>
FT_STATUS Guarded(Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return FT_OTHER_ERROR;
  }
}

}  // namespace d2xx

#endif
