// The driver library's entry points: the only symbols libd2xx.so.1 exports.
#pragma GCC visibility push(default)
#include "link/D2XX4XE.h"
#pragma GCC visibility pop

#include "d2xx/serial/SerialApi.h"
#include "d2xx/serial/SerialDriver.h"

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
  return Driver().ListDevices(pArg1, pArg2, Flags);
}

FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle) {
  return Driver().OpenEx(pArg1, Flags, pHandle);
}

FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t FlowControl, uint8_t XonChar,
                            uint8_t XoffChar) {
  return Driver().SetFlowControl(ftHandle, FlowControl, XonChar, XoffChar);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, uint8_t WordLength, uint8_t StopBits,
                                    uint8_t Parity) {
  return Driver().SetDataCharacteristics(ftHandle, WordLength, StopBits, Parity);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, uint32_t BaudRate) {
  return Driver().SetBaudRate(ftHandle, BaudRate);
}

FT_STATUS FT_Purge(FT_HANDLE ftHandle, uint32_t Mask) {
  return Driver().Purge(ftHandle, Mask);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout) {
  return Driver().SetTimeouts(ftHandle, ReadTimeout, WriteTimeout);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t* RxBytes) {
  return Driver().GetQueueStatus(ftHandle, RxBytes);
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToWrite,
                   uint32_t* BytesWritten) {
  return Driver().Write(ftHandle, Buffer, BytesToWrite, BytesWritten);
}

FT_STATUS FT_Read(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToRead, uint32_t* BytesReturned) {
  return Driver().Read(ftHandle, Buffer, BytesToRead, BytesReturned);
}

}  // extern "C"
