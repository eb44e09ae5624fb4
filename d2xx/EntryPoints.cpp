// The driver library's ten entry points, the same in every library of the
// project: each hands its call to the library's driver and lets no exception
// out. Only these ten leave the library (d2xx/d2xx.map).
#include <cstdio>
#include <string>

#include "d2xx/Boundary.h"
#include "d2xx/Contract.h"
#include "d2xx/Driver.h"
#include "d2xx/OpenFailure.h"
#include "link/D2XX4XE.h"

using d2xx::Guarded;
using d2xx::ProcessDriver;

extern "C" {

FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags) {
  return Guarded([&] { return ProcessDriver().ListDevices(pArg1, pArg2, Flags); });
}

FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle) {
  return Guarded([&] {
    const FT_STATUS status = ProcessDriver().OpenEx(pArg1, Flags, pHandle);
    // Why it failed, for whoever reads the program's standard error: one
    // line, written whole.
    const d2xx::contract::OpenTarget target = d2xx::contract::OpenTargetOf(pArg1, Flags, pHandle);
    if (status != FT_OK && target.Valid()) {
      const std::string line = d2xx::OpenFailureLine(ProcessDriver(), target, status) + "\n";
      std::fputs(line.c_str(), stderr);
    }
    return status;
  });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t FlowControl, uint8_t XonChar,
                            uint8_t XoffChar) {
  return Guarded(
      [&] { return ProcessDriver().SetFlowControl(ftHandle, FlowControl, XonChar, XoffChar); });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, uint8_t WordLength, uint8_t StopBits,
                                    uint8_t Parity) {
  return Guarded([&] {
    return ProcessDriver().SetDataCharacteristics(ftHandle, WordLength, StopBits, Parity);
  });
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, uint32_t BaudRate) {
  return Guarded([&] { return ProcessDriver().SetBaudRate(ftHandle, BaudRate); });
}

FT_STATUS FT_Purge(FT_HANDLE ftHandle, uint32_t Mask) {
  return Guarded([&] { return ProcessDriver().Purge(ftHandle, Mask); });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout) {
  return Guarded([&] { return ProcessDriver().SetTimeouts(ftHandle, ReadTimeout, WriteTimeout); });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t* RxBytes) {
  return Guarded([&] { return ProcessDriver().GetQueueStatus(ftHandle, RxBytes); });
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToWrite,
                   uint32_t* BytesWritten) {
  return Guarded(
      [&] { return ProcessDriver().Write(ftHandle, Buffer, BytesToWrite, BytesWritten); });
}

FT_STATUS FT_Read(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToRead, uint32_t* BytesReturned) {
  return Guarded(
      [&] { return ProcessDriver().Read(ftHandle, Buffer, BytesToRead, BytesReturned); });
}

}  // extern "C"
