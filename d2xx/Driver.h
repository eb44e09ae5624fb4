// The ten functions of link/D2XX4XE.h as one C++ object: each driver library
// of the project implements this interface and serves it through the one set
// of C entry points (d2xx/EntryPoints.cpp), and the contract's table of cases
// runs against it.
#ifndef QUORVIN_D2XX_DRIVER_H
#define QUORVIN_D2XX_DRIVER_H

#include <cstdint>

#include "link/D2XX4XE.h"

namespace d2xx {

// Each member does what the driver function of the same name with the FT_
// prefix does, with the same arguments, results and statuses. Members may
// raise std::bad_alloc; the entry points turn that into FT_OTHER_ERROR.
class Driver {
 public:
  virtual ~Driver() = default;

  virtual FT_STATUS ListDevices(void* arg1, void* arg2, uint32_t flags) = 0;
  virtual FT_STATUS OpenEx(void* arg1, uint32_t flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xonChar,
                                   uint8_t xoffChar) = 0;
  virtual FT_STATUS SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                           uint8_t parity) = 0;
  virtual FT_STATUS SetBaudRate(FT_HANDLE handle, uint32_t baudRate) = 0;
  virtual FT_STATUS Purge(FT_HANDLE handle, uint32_t mask) = 0;
  virtual FT_STATUS SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs,
                                uint32_t writeTimeoutMs) = 0;
  virtual FT_STATUS GetQueueStatus(FT_HANDLE handle, uint32_t* rxBytes) = 0;
  virtual FT_STATUS Write(FT_HANDLE handle, void* buffer, uint32_t bytesToWrite,
                          uint32_t* bytesWritten) = 0;
  virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, uint32_t bytesToRead,
                         uint32_t* bytesReturned) = 0;
};

// The driver behind a library's entry points, made on first use and never
// destroyed, so that a call made while the process exits still finds it.
// Each driver library defines it once.
Driver& ProcessDriver();

}  // namespace d2xx

#endif
