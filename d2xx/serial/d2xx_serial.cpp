// The driver library's ten entry points, served by the serial driver of
// this process. Only these ten leave the library (d2xx/d2xx.map).
#include "d2xx/Boundary.h"
#include "d2xx/serial/SerialApi.h"
#include "d2xx/serial/SerialDriver.h"
#include "link/D2XX4XE.h"

namespace {

d2xx::serial::SerialDriver& Driver() {
  // Never destroyed, so that a call made while the process exits still finds
  // its ports.
  static auto* driver = new d2xx::serial::SerialDriver(d2xx::serial::RealSerialApi());
  return *driver;
}

}  // namespace

extern "C" {

FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags) {
  return d2xx::Guarded([&] { return Driver().ListDevices(pArg1, pArg2, Flags); });
}

FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle) {
  return d2xx::Guarded([&] { return Driver().OpenEx(pArg1, Flags, pHandle); });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t FlowControl, uint8_t XonChar,
                            uint8_t XoffChar) {
  return d2xx::Guarded(
      [&] { return Driver().SetFlowControl(ftHandle, FlowControl, XonChar, XoffChar); });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, uint8_t WordLength, uint8_t StopBits,
                                    uint8_t Parity) {
  return d2xx::Guarded(
      [&] { return Driver().SetDataCharacteristics(ftHandle, WordLength, StopBits, Parity); });
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, uint32_t BaudRate) {
  return d2xx::Guarded([&] { return Driver().SetBaudRate(ftHandle, BaudRate); });
}

FT_STATUS FT_Purge(FT_HANDLE ftHandle, uint32_t Mask) {
  return d2xx::Guarded([&] { return Driver().Purge(ftHandle, Mask); });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout) {
  return d2xx::Guarded([&] { return Driver().SetTimeouts(ftHandle, ReadTimeout, WriteTimeout); });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t* RxBytes) {
  return d2xx::Guarded([&] { return Driver().GetQueueStatus(ftHandle, RxBytes); });
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToWrite,
                   uint32_t* BytesWritten) {
  return d2xx::Guarded(
      [&] { return Driver().Write(ftHandle, Buffer, BytesToWrite, BytesWritten); });
}

FT_STATUS FT_Read(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToRead, uint32_t* BytesReturned) {
  return d2xx::Guarded([&] { return Driver().Read(ftHandle, Buffer, BytesToRead, BytesReturned); });
}

}  // extern "C"
