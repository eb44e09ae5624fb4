#include "link/D2XXUnit.h"

#include <algorithm>

FT_HANDLE LinkHandle = nullptr;
uint32_t LinkBaudRate = 0;
uint8_t LinkWordLength = 0;
uint8_t LinkStopBits = 0;
uint8_t LinkParity = 0;
uint16_t LinkFlowControl = 0;
uint8_t LinkXonChar = 0x11;
uint8_t LinkXoffChar = 0x13;
uint32_t LinkRxCount = 0;
uint8_t LinkInBuffer[kLinkBufferSize] = {};
uint8_t LinkOutBuffer[kLinkBufferSize] = {};
uint32_t LinkDeviceCount = 0;
uint8_t LinkDeviceString[kLinkDeviceStringCapacity] = {};
QString LinkDeviceDescription;

namespace {
constexpr uint32_t kMaxDeviceText = kLinkDeviceStringSize - 1;
}

void LinkTextToDeviceString(const QString& text) {
  LinkDeviceString[0] = 0;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(text.size()), kMaxDeviceText);
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) LinkDeviceString[i] = static_cast<uint8_t>(text.at(i).unicode());
  LinkDeviceString[n] = 0;
}

QString LinkDeviceStringToText() {
  LinkDeviceString[kMaxDeviceText] = 0;
  // Bytes above 0x7F are read as Latin-1, the 8-bit code page of the texts
  // the bridge stores.
  return QString::fromLatin1(reinterpret_cast<const char*>(LinkDeviceString));
}

FT_STATUS GetFTDeviceCount() {
  return FT_ListDevices(&LinkDeviceCount, nullptr, FT_LIST_NUMBER_ONLY);
}

FT_STATUS GetFTDeviceDescription(uint32_t index) {
  const FT_STATUS status =
      FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), LinkDeviceString,
                     FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
  if (status == FT_OK) LinkDeviceDescription = LinkDeviceStringToText();
  return status;
}

FT_STATUS Open_USB_Device_By_Serial_Number(const QString& serialNumber) {
  LinkTextToDeviceString(serialNumber);
  return FT_OpenEx(LinkDeviceString, FT_OPEN_BY_SERIAL_NUMBER, &LinkHandle);
}

FT_STATUS LinkSetBaudRate() {
  return FT_SetBaudRate(LinkHandle, LinkBaudRate);
}

FT_STATUS LinkSetDataCharacteristics() {
  return FT_SetDataCharacteristics(LinkHandle, LinkWordLength, LinkStopBits, LinkParity);
}

FT_STATUS LinkSetFlowControl() {
  return FT_SetFlowControl(LinkHandle, LinkFlowControl, LinkXonChar, LinkXoffChar);
}

FT_STATUS LinkSetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  return FT_SetTimeouts(LinkHandle, readTimeoutMs, writeTimeoutMs);
}

FT_STATUS LinkPurgeTx() {
  return FT_Purge(LinkHandle, FT_PURGE_TX);
}

FT_STATUS LinkPurgeRx() {
  return FT_Purge(LinkHandle, FT_PURGE_RX);
}

FT_STATUS LinkGetQueueStatus() {
  return FT_GetQueueStatus(LinkHandle, &LinkRxCount);
}

uint32_t LinkWrite(uint32_t n) {
  uint32_t written = 0;
  FT_Write(LinkHandle, LinkOutBuffer, std::min(n, kLinkBufferSize), &written);
  return written;
}

uint32_t LinkRead(uint32_t n) {
  uint32_t read = 0;
  FT_Read(LinkHandle, LinkInBuffer, std::min(n, kLinkBufferSize), &read);
  return read;
}
