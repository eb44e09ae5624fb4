// The USB serial bridge's driver library, as this program calls it.
//
// The program never links these functions into its own code: they come from
// a shared library of their own (libd2xx.so.1), so that any library with the
// same ten functions, put in front with LD_PRELOAD or LD_LIBRARY_PATH, serves
// instead. The project ships two: d2xx/serial (a real bridge through the
// kernel's USB serial driver) and d2xx/sim (a simulated controller module).
//
// Every function returns FT_STATUS: 0 on success, non-zero on any failure.
// Any call with a null or unknown handle fails. Every call may block the
// calling thread; only FT_Read and FT_Write block for long, each at most its
// time-out set by FT_SetTimeouts.
//
// A bridge pulled out makes every call on its handle fail at once. A library
// may keep the handle and open the bridge again once it is back, with the
// settings last given on the handle and both queues purged (both of ours
// do, looking at most once a second, within the calls made on the handle);
// another library need not, and the program does not count on it: it never
// opens the module again itself.
#ifndef QUORVIN_LINK_D2XX4XE_H
#define QUORVIN_LINK_D2XX4XE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS; /* 0 = success */

enum {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INVALID_PARAMETER = 6,
  FT_OTHER_ERROR = 18
};

/* FT_ListDevices flags. */
#define FT_LIST_NUMBER_ONLY 0x80000000u /* pArg1: uint32_t * count; pArg2 unused */
#define FT_LIST_BY_INDEX 0x40000000u    /* pArg1: the index itself, as a pointer-sized value */
#define FT_OPEN_BY_DESCRIPTION_FLAG 2u  /* with FT_LIST_BY_INDEX: pArg2 receives the description */
/* The longest description written, terminating zero included; a buffer that
   receives one must be at least this large. */
#define FT_DESCRIPTION_MAX 64

/* FT_OpenEx flag: pArg1 is the zero-terminated serial number. */
#define FT_OPEN_BY_SERIAL_NUMBER 1u

/* FT_Purge masks. */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* Counts the attached devices (FT_LIST_NUMBER_ONLY) or copies the description
   of the device at an index (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG). */
FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags);
/* Opens the device with the given serial number; *pHandle is written only on
   success. A device already open, here or in another process, fails. */
FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle);
/* FlowControl 0 is none; the XON and XOFF characters matter only for XON/XOFF. */
FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t FlowControl, uint8_t XonChar,
                            uint8_t XoffChar);
/* WordLength 7 or 8; StopBits 0 (one) or 2 (two); Parity 0 (none), 1 odd, 2 even. */
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, uint8_t WordLength, uint8_t StopBits,
                                    uint8_t Parity);
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, uint32_t BaudRate);
/* Throws away what waits in the receive queue (mask 1), the transmit queue (2). */
FT_STATUS FT_Purge(FT_HANDLE ftHandle, uint32_t Mask);
/* Time-outs in milliseconds; 0 means wait for ever. */
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout);
/* Stores the number of bytes waiting in the receive queue; never blocks. */
FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t* RxBytes);
/* Sends BytesToWrite bytes, waiting at most the write time-out. */
FT_STATUS FT_Write(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToWrite, uint32_t* BytesWritten);
/* Returns once BytesToRead bytes have arrived or the read time-out has run
   out, with the count read; a time-out is no failure. */
FT_STATUS FT_Read(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToRead, uint32_t* BytesReturned);

#ifdef __cplusplus
}
#endif

#endif
