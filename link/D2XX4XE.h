// The USB serial bridge's driver library: the one contract between the
// program and every library that serves it.
//
// The program never links these functions into its own code: they come from
// a shared library of their own (libd2xx.so.1), so that any library with the
// same ten functions, put in front with LD_PRELOAD or LD_LIBRARY_PATH, serves
// instead. The project ships two, which follow this contract to the letter:
// d2xx/serial (a real bridge through the kernel's USB serial driver) and
// d2xx/sim (a simulated controller module). Each exports these ten symbols
// and no other, and no exception ever leaves one: a failure inside is
// FT_OTHER_ERROR.
//
// Statuses (FT_STATUS, 32 bits):
//   FT_OK                 the call did what it says.
//   FT_INVALID_HANDLE     the handle is null or not one this library opened.
//   FT_DEVICE_NOT_FOUND   no device at that index, with that serial number or
//                         in that port.
//   FT_DEVICE_NOT_OPENED  the device is there, but opening it failed for a
//                         reason other than the two below.
//   FT_DEVICE_ACCESS_DENIED  the device is there, but this process may not
//                         open its device node (on Linux: the user is not in
//                         the node's group, or joined it without logging in
//                         again since).
//   FT_DEVICE_IN_USE      the device is there, but another program holds it
//                         open (or another handle of this process does).
//   FT_IO_ERROR           the device failed, or is gone (see Unplugging).
//   FT_INVALID_PARAMETER  a flag, mask, setting or count this contract does
//                         not allow, or a null pointer the call needs.
//   FT_OTHER_ERROR        the devices could not be listed, memory ran out,
//                         or the library failed inside.
// FT_DEVICE_ACCESS_DENIED and FT_DEVICE_IN_USE are this contract's own,
// numbered apart from the others; a library that cannot tell the causes of
// a failed open apart returns FT_DEVICE_NOT_OPENED, and a program must take
// any status it does not know as a failure of no known cause. A failed open
// leaves nothing open.
//
// A failed call writes none of its results, except that a failed read or
// write stores a count of 0 (when the count's pointer is not null).
//
// Standard error: an FT_OpenEx with good arguments that fails writes one
// line there, "libd2xx: cannot open bridge <serial number>[ in USB port
// <port path>][ at <node>]: " (without the serial number when the open
// named a port alone) and the cause, with the node's group and the remedy
// when access was denied. Beside it, a library of ours writes only warnings about its own
// setting (the simulated module's unknown words).
//
// Blocking: FT_Read and FT_Write wait, each at most its time-out from
// FT_SetTimeouts (0, the default, waits for ever); every other call returns
// as soon as the device has answered. Threads: any thread may call; calls on
// one handle must not overlap. A device opened stays open until the process
// ends: there is no close.
//
// Unplugging: a bridge pulled out makes every call on its handle fail with
// FT_IO_ERROR at once. A library may keep the handle and open the bridge
// again once it is back, with the settings last given on the handle and
// both queues purged (both of ours do, looking at most once a second, within
// the calls made on the handle); another library need not, and the program
// does not count on it: it never opens the module again itself. A handle
// takes back only a bridge that its open would have found: one with its
// serial number, in its port, or both, as it was opened; a bridge that
// comes back in another port is not taken back by a handle opened by port.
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
  FT_OTHER_ERROR = 18,
  FT_DEVICE_ACCESS_DENIED = 0x100,
  FT_DEVICE_IN_USE = 0x101
};

/* FT_ListDevices flags: the count alone, or a string of the device at an
   index (FT_LIST_BY_INDEX with one of the three FT_OPEN_BY_ flags below). */
#define FT_LIST_NUMBER_ONLY 0x80000000u /* pArg1: uint32_t * count; pArg2 unused */
#define FT_LIST_BY_INDEX 0x40000000u    /* pArg1: the index itself, as a pointer-sized value */
/* With FT_LIST_BY_INDEX, pArg2 receives the device's serial number; with
   FT_OpenEx, pArg1 is the zero-terminated serial number to open. */
#define FT_OPEN_BY_SERIAL_NUMBER 1u
/* With FT_LIST_BY_INDEX, pArg2 receives the device's description. */
#define FT_OPEN_BY_DESCRIPTION_FLAG 2u
/* This contract's own form, for naming what to fix after a failed open:
   FT_ListDevices(serial, &node, FT_LIST_NODE_BY_SERIAL) with pArg1 the
   zero-terminated serial number and pArg2 an FT_DEVICE_NODE, which receives
   the device node of the attached device with that serial number and the
   group that owns the node. FT_DEVICE_NOT_FOUND when no such device is
   attached. A library without this form answers FT_INVALID_PARAMETER. The
   program asks after FT_OpenEx failed with FT_DEVICE_ACCESS_DENIED (to say
   "add yourself to <group>") or FT_DEVICE_IN_USE (to name the node). */
#define FT_LIST_NODE_BY_SERIAL 0x08000000u
/* This contract's own flags for telling bridges apart by the USB port they
   are plugged into, when their serial numbers do not (a maker may program
   every bridge alike). A port path is the name the kernel gives the USB
   device of the bridge: the bus number, a dash, and the hub ports from the
   root down joined by dots ("1-1.4": bus 1, root port 1, hub port 4); it
   stays the same as long as the bridge stays in that socket, and follows
   the socket, not the bridge. A library that does not know these flags
   refuses them with FT_INVALID_PARAMETER and opens nothing; FTDI's own
   location flag (4, a number) is not one of them and stays refused.

   FT_OPEN_BY_PORT_PATH:
   - with FT_LIST_BY_INDEX, pArg2 receives the port path of the device at
     the index (at most FT_DESCRIPTION_MAX bytes); an empty text when the
     library cannot tell it.
   - with FT_OpenEx, pArg1 is the zero-terminated port path: the bridge in
     that port is opened, whatever its serial number. FT_DEVICE_NOT_FOUND
     when no bridge is in that port. A handle opened so takes back, after
     an unplug, only a bridge in that same port (see Unplugging). */
#define FT_OPEN_BY_PORT_PATH 0x00010000u
/* FT_OpenEx only: pArg1 is an FT_PORT_AND_SERIAL; the bridge in that port is
   opened only if it has that serial number, else FT_DEVICE_NOT_FOUND. A
   handle opened so takes back, after an unplug, only a bridge in that port
   with that serial number. */
#define FT_OPEN_BY_PORT_AND_SERIAL 0x00020000u
typedef struct {
  const char* portPath;     /* zero-terminated, "1-1.4" */
  const char* serialNumber; /* zero-terminated, "S9040401" */
} FT_PORT_AND_SERIAL;
/* FT_ListDevices(path, &node, FT_LIST_NODE_BY_PORT_PATH): as
   FT_LIST_NODE_BY_SERIAL, for the bridge in the port whose zero-terminated
   port path is pArg1; FT_DEVICE_NOT_FOUND when none is there. With
   FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH it gives each listed bridge's
   node without opening any, bridges of one serial number included. */
#define FT_LIST_NODE_BY_PORT_PATH 0x08010000u
/* The longest text of an FT_DEVICE_NODE field, terminating zero included;
   a longer one is cut. */
#define FT_NODE_TEXT_MAX 128
typedef struct {
  char node[FT_NODE_TEXT_MAX];  /* the device node, "/dev/ttyUSB0" */
  char group[FT_NODE_TEXT_MAX]; /* its group's name, "dialout"; its number
                                   when the group has no name */
} FT_DEVICE_NODE;
/* The longest string written by a listing, terminating zero included; a
   buffer that receives one must be at least this large. A longer string is
   cut, at a character boundary. */
#define FT_DESCRIPTION_MAX 64

/* FT_SetFlowControl: one of these. XON/XOFF uses the standard characters
   0x11 and 0x13 and refuses any other; the other modes ignore them. */
#define FT_FLOW_NONE 0x0000u
#define FT_FLOW_RTS_CTS 0x0100u
#define FT_FLOW_DTR_DSR 0x0200u
#define FT_FLOW_XON_XOFF 0x0400u
#define FT_XON_CHAR 0x11u
#define FT_XOFF_CHAR 0x13u

/* FT_SetDataCharacteristics: word length, stop bits, parity. */
#define FT_BITS_7 7u
#define FT_BITS_8 8u
#define FT_STOP_BITS_1 0u
#define FT_STOP_BITS_2 2u
#define FT_PARITY_NONE 0u
#define FT_PARITY_ODD 1u
#define FT_PARITY_EVEN 2u
#define FT_PARITY_MARK 3u
#define FT_PARITY_SPACE 4u

/* FT_SetBaudRate: from 1 baud up to the fastest FTDI bridge's 12 Mbaud; a
   rate the device cannot make within its own limits is refused as well. */
#define FT_BAUD_MAX 12000000u

/* FT_Purge masks: one or both, nothing else (0 purges nothing and is
   refused). */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* FT_Read and FT_Write move at most this many bytes a call. */
#define FT_TRANSFER_MAX 0x7FFFFFFFu

/* Counts the attached devices, copies the serial number, description or
   port path of the device at an index, or names the node of the device
   with a serial number (FT_LIST_NODE_BY_SERIAL; the first in the listing
   when several have it) or in a port (FT_LIST_NODE_BY_PORT_PATH). Indices
   hold while nothing is plugged in or out. Opens no device. */
FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags);
/* Opens the device with the given serial number (Flags
   FT_OPEN_BY_SERIAL_NUMBER: the first in the listing that has it), in the
   given port (FT_OPEN_BY_PORT_PATH), or both (FT_OPEN_BY_PORT_AND_SERIAL),
   and takes it for this process alone; *pHandle is written only on
   success. A failure says why: FT_DEVICE_NOT_FOUND (no such device),
   FT_DEVICE_ACCESS_DENIED, FT_DEVICE_IN_USE or FT_DEVICE_NOT_OPENED, and is
   told on standard error (above). */
FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle);
FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t FlowControl, uint8_t XonChar,
                            uint8_t XoffChar);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, uint8_t WordLength, uint8_t StopBits,
                                    uint8_t Parity);
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, uint32_t BaudRate);
/* Throws away what waits in the receive queue, the transmit queue, or both. */
FT_STATUS FT_Purge(FT_HANDLE ftHandle, uint32_t Mask);
/* Time-outs in milliseconds; 0 means wait for ever. Kept by the handle. */
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout);
/* Stores the number of bytes waiting in the receive queue; never blocks. */
FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t* RxBytes);
/* Sends BytesToWrite bytes, waiting at most the write time-out; a time-out
   is no failure, the count says what went. */
FT_STATUS FT_Write(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToWrite, uint32_t* BytesWritten);
/* Returns once BytesToRead bytes have arrived or the read time-out has run
   out, with the count read; a time-out is no failure. */
FT_STATUS FT_Read(FT_HANDLE ftHandle, void* Buffer, uint32_t BytesToRead, uint32_t* BytesReturned);

#ifdef __cplusplus
}
#endif

#endif
