// The device link: the program's only path to the USB serial bridge of the
// temperature controller module.
//
// One small operation for each driver call the program makes. The link keeps
// one open device for the life of the process, two fixed 32768-byte transfer
// buffers and the port settings, all as module variables that callers read
// and write directly: a caller stores a setting's value in its variable, then
// calls the operation that hands the variable to the driver.
//
// Every operation makes exactly one driver call and returns the driver's
// status unchanged (0 success, anything else failure), except LinkWrite and
// LinkRead, which return the byte count the driver reported. Nothing is shown,
// logged or raised, and no variable is changed because of a failure. Before a
// successful open, operations still make their call with the null handle and
// return its (failing) status.
//
// All operations run on the window thread and block it for their driver
// call: LinkRead at most the read time-out, LinkWrite at most the write
// time-out, the others briefly. None handles window messages. The purge,
// queue-status, write and read operations allocate nothing.
#ifndef QUORVIN_LINK_D2XXUNIT_H
#define QUORVIN_LINK_D2XXUNIT_H

#include <QString>
#include <cstdint>

#include "link/D2XX4XE.h"

constexpr uint32_t kLinkBufferSize = 32768;
constexpr uint32_t kLinkDeviceStringSize = 50;
// The driver may write a description of up to FT_DESCRIPTION_MAX bytes; the
// link's texts use no more than the first 49 characters of it.
constexpr uint32_t kLinkDeviceStringCapacity =
    FT_DESCRIPTION_MAX > kLinkDeviceStringSize ? FT_DESCRIPTION_MAX : kLinkDeviceStringSize;

extern FT_HANDLE LinkHandle;                    // written by the driver on a successful open only
extern uint32_t LinkBaudRate;                   // applied by LinkSetBaudRate
extern uint8_t LinkWordLength;                  // data bits, applied by LinkSetDataCharacteristics
extern uint8_t LinkStopBits;                    // 0: one stop bit
extern uint8_t LinkParity;                      // 0: no parity
extern uint16_t LinkFlowControl;                // 0: none; applied by LinkSetFlowControl
extern uint8_t LinkXonChar;                     // 0x11, handed over with every flow-control setting
extern uint8_t LinkXoffChar;                    // 0x13, likewise
extern uint32_t LinkRxCount;                    // bytes waiting, as of the last LinkGetQueueStatus
extern uint8_t LinkInBuffer[kLinkBufferSize];   // LinkRead puts received bytes at its start
extern uint8_t LinkOutBuffer[kLinkBufferSize];  // LinkWrite sends its first n bytes
extern uint32_t LinkDeviceCount;                // devices attached, as of the last GetFTDeviceCount
// Serial number handed to the open, description handed back by the
// description read: a zero-terminated text in its first 50 bytes.
extern uint8_t LinkDeviceString[kLinkDeviceStringCapacity];
extern QString LinkDeviceDescription;  // from the last successful GetFTDeviceDescription

// The driver stores the number of attached devices in LinkDeviceCount.
FT_STATUS GetFTDeviceCount();
// Reads the description of the device at `index` (0 is the first); on
// success LinkDeviceDescription becomes its text, else it is left as it was.
FT_STATUS GetFTDeviceDescription(uint32_t index);
// Opens the device with this serial number (its first 49 characters, the low
// 8 bits of each); on success LinkHandle addresses it from then on.
FT_STATUS Open_USB_Device_By_Serial_Number(const QString& serialNumber);
FT_STATUS LinkSetBaudRate();
FT_STATUS LinkSetDataCharacteristics();
FT_STATUS LinkSetFlowControl();
// Read and write time-outs in milliseconds.
FT_STATUS LinkSetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
FT_STATUS LinkPurgeTx();
FT_STATUS LinkPurgeRx();
// The driver stores the number of bytes waiting in LinkRxCount.
FT_STATUS LinkGetQueueStatus();
// Sends the first n bytes of LinkOutBuffer (n at most kLinkBufferSize);
// the buffer is left as it is.
uint32_t LinkWrite(uint32_t n);
// Puts up to n received bytes at the start of LinkInBuffer, waiting at most
// the read time-out; the rest of the buffer keeps its earlier content.
uint32_t LinkRead(uint32_t n);

// The text conversions of LinkDeviceString.
void LinkTextToDeviceString(const QString& text);
QString LinkDeviceStringToText();

#endif
