// The driver functions for tests: every call is recorded with its arguments
// and the time, then answered by a simulated module on the test's clock, or
// by a status or function the test puts in.
#ifndef QUORVIN_TESTS_TESTDRIVER_H
#define QUORVIN_TESTS_TESTDRIVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d2xx/sim/SimModule.h"
#include "link/D2XX4XE.h"

struct DriverCall {
  std::string name;            // "FT_Purge", ...
  std::vector<uint64_t> args;  // the numeric arguments, handles as integers
  std::string bytes;           // written (FT_Write), read (FT_Read) or the open's serial
                               // (port path, or "port|serial")
  FT_STATUS status = 0;
  uint64_t atUs = 0;
};

class TestDriver {
 public:
  static TestDriver& Get();

  // A fresh module with this behaviour on this clock; forgets the calls.
  void Reset(const sim::Behaviour& behaviour, sim::TimeSource& time);
  sim::Module& Module() { return *module_; }

  std::vector<DriverCall> calls;
  // Calls answered with this status instead, without reaching the module.
  std::map<std::string, FT_STATUS> forced;
  // FT_ListDevices answered by the test, when set.
  std::function<FT_STATUS(void* arg1, void* arg2, uint32_t flags)> listDevices;
  // Called after every recorded call (a checker of the link's use).
  std::function<void(const DriverCall&)> observer;

  // The names of the calls, in order.
  std::vector<std::string> Names() const;
  // The bytes of every FT_Write, in order.
  std::vector<std::string> Writes() const;

  FT_STATUS Record(DriverCall call);
  std::optional<FT_STATUS> Forced(const std::string& name) const;
  uint64_t Now() const { return time_ ? time_->NowUs() : 0; }

 private:
  std::unique_ptr<sim::Module> module_;
  sim::TimeSource* time_ = nullptr;
};

#endif
