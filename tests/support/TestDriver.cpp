#include "tests/support/TestDriver.h"

#include <cstring>

TestDriver& TestDriver::Get() {
  static TestDriver driver;
  return driver;
}

void TestDriver::Reset(const sim::Behaviour& behaviour, sim::TimeSource& time) {
  time_ = &time;
  module_ = std::make_unique<sim::Module>(behaviour, time);
  calls.clear();
  forced.clear();
  listDevices = nullptr;
  observer = nullptr;
}

std::vector<std::string> TestDriver::Names() const {
  std::vector<std::string> names;
  for (const DriverCall& c : calls) names.push_back(c.name);
  return names;
}

std::vector<std::string> TestDriver::Writes() const {
  std::vector<std::string> writes;
  for (const DriverCall& c : calls)
    if (c.name == "FT_Write") writes.push_back(c.bytes);
  return writes;
}

FT_STATUS TestDriver::Record(DriverCall call) {
  call.atUs = Now();
  calls.push_back(call);
  if (observer) observer(calls.back());
  return call.status;
}

std::optional<FT_STATUS> TestDriver::Forced(const std::string& name) const {
  auto it = forced.find(name);
  if (it == forced.end()) return std::nullopt;
  return it->second;
}

namespace {

uint64_t H(FT_HANDLE h) {
  return reinterpret_cast<uintptr_t>(h);
}

TestDriver& D() {
  return TestDriver::Get();
}

}  // namespace

extern "C" {

FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags) {
  FT_STATUS status;
  if (auto f = D().Forced("FT_ListDevices"))
    status = *f;
  else if (D().listDevices)
    status = D().listDevices(pArg1, pArg2, Flags);
  else
    status = D().Module().ListDevices(pArg1, pArg2, Flags);
  return D().Record({"FT_ListDevices", {H(pArg1), H(pArg2), Flags}, "", status});
}

FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle) {
  // The open's key: the serial number or port path, or both as "port|serial".
  std::string serial;
  if (pArg1 != nullptr && Flags == FT_OPEN_BY_PORT_AND_SERIAL) {
    const auto* both = static_cast<const FT_PORT_AND_SERIAL*>(pArg1);
    serial = std::string(both->portPath ? both->portPath : "") + "|" +
             (both->serialNumber ? both->serialNumber : "");
  } else if (pArg1 != nullptr) {
    serial = static_cast<const char*>(pArg1);
  }
  FT_STATUS status;
  if (auto f = D().Forced("FT_OpenEx"))
    status = *f;
  else
    status = D().Module().OpenEx(pArg1, Flags, pHandle);
  return D().Record({"FT_OpenEx", {Flags}, serial, status});
}

FT_STATUS FT_SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
  auto f = D().Forced("FT_SetFlowControl");
  const FT_STATUS status = f ? *f : D().Module().SetFlowControl(h, flow, xon, xoff);
  return D().Record({"FT_SetFlowControl", {H(h), flow, xon, xoff}, "", status});
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                    uint8_t parity) {
  auto f = D().Forced("FT_SetDataCharacteristics");
  const FT_STATUS status =
      f ? *f : D().Module().SetDataCharacteristics(h, wordLength, stopBits, parity);
  return D().Record(
      {"FT_SetDataCharacteristics", {H(h), wordLength, stopBits, parity}, "", status});
}

FT_STATUS FT_SetBaudRate(FT_HANDLE h, uint32_t baud) {
  auto f = D().Forced("FT_SetBaudRate");
  const FT_STATUS status = f ? *f : D().Module().SetBaudRate(h, baud);
  return D().Record({"FT_SetBaudRate", {H(h), baud}, "", status});
}

FT_STATUS FT_Purge(FT_HANDLE h, uint32_t mask) {
  auto f = D().Forced("FT_Purge");
  const FT_STATUS status = f ? *f : D().Module().Purge(h, mask);
  return D().Record({"FT_Purge", {H(h), mask}, "", status});
}

FT_STATUS FT_SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  auto f = D().Forced("FT_SetTimeouts");
  const FT_STATUS status = f ? *f : D().Module().SetTimeouts(h, readMs, writeMs);
  return D().Record({"FT_SetTimeouts", {H(h), readMs, writeMs}, "", status});
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) {
  auto f = D().Forced("FT_GetQueueStatus");
  const FT_STATUS status = f ? *f : D().Module().GetQueueStatus(h, rxBytes);
  return D().Record({"FT_GetQueueStatus", {H(h), rxBytes ? *rxBytes : 0u}, "", status});
}

FT_STATUS FT_Write(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* written) {
  const std::string bytes(static_cast<const char*>(buffer), count);
  auto f = D().Forced("FT_Write");
  const FT_STATUS status = f ? *f : D().Module().Write(h, buffer, count, written);
  return D().Record({"FT_Write", {H(h), count}, bytes, status});
}

FT_STATUS FT_Read(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* returned) {
  uint32_t got = 0;
  auto f = D().Forced("FT_Read");
  const FT_STATUS status = f ? *f : D().Module().Read(h, buffer, count, &got);
  if (returned) *returned = got;
  return D().Record(
      {"FT_Read", {H(h), count}, std::string(static_cast<const char*>(buffer), got), status});
}

}  // extern "C"
