// The driver behind this library's entry points (d2xx/EntryPoints.cpp): the
// simulated bridges of this process, made from QUORVIN_SIM.
#include "d2xx/Driver.h"
#include "d2xx/sim/Bench.h"

d2xx::Driver& d2xx::ProcessDriver() {
  return sim::ProcessBench();
}
