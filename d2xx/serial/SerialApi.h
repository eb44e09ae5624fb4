// The calls the serial driver library makes into libserialport and the C
// library, behind one interface so that tests can stand in for the ports.
//
// Every member mirrors the libserialport call it is named after (ListPorts is
// sp_list_ports, GetPortHandle is sp_get_port_handle, and so on), with the
// same arguments, results and blocking; see libserialport.h for each. Ports
// are libserialport's own opaque sp_port pointers: a stand-in may hand out
// any pointer it recognises again, since the driver never looks inside one.
// The one member that is not libserialport's says so.
#ifndef QUORVIN_D2XX_SERIAL_SERIALAPI_H
#define QUORVIN_D2XX_SERIAL_SERIALAPI_H

#include <libserialport.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d2xx::serial {

class SerialApi {
 public:
  virtual ~SerialApi() = default;

  // Lists every serial port; on Linux this opens each on-board port
  // (/dev/ttyS*) to ask whether it exists, so it is for explicit listing
  // and opening only, never for a watch that repeats.
  virtual sp_return ListPorts(sp_port*** list) = 0;
  virtual sp_return GetPortByName(const char* name, sp_port** port) = 0;
  // Not libserialport's: the names (such as "ttyUSB0") of the serial ports
  // that sysfs shows on a USB bus, those entries of /sys/class/tty whose
  // link target passes through "usb". Reads sysfs only and opens nothing.
  // Empty when sysfs cannot be read.
  virtual std::vector<std::string> UsbTtyNames() = 0;
  // Not libserialport's (it tells a USB port's bus number and device
  // address, and the address changes at every plug): the port path of the
  // USB device that the serial port `name` ("/dev/ttyUSB0") belongs to, as
  // the kernel names that device in sysfs ("1-1.4"), which stays with the
  // socket the bridge is plugged into. Reads sysfs only; empty when the
  // port is not on USB or sysfs cannot tell.
  virtual std::string UsbPortPath(const char* name) = 0;
  virtual void FreePortList(sp_port** list) = 0;
  virtual const char* GetPortName(const sp_port* port) = 0;
  virtual sp_transport GetPortTransport(const sp_port* port) = 0;
  virtual sp_return GetPortUsbVidPid(const sp_port* port, int* vid, int* pid) = 0;
  // Null when the device has no such string.
  virtual const char* GetPortUsbProduct(const sp_port* port) = 0;
  virtual const char* GetPortUsbSerial(const sp_port* port) = 0;
  virtual sp_return CopyPort(const sp_port* port, sp_port** copy) = 0;
  virtual void FreePort(sp_port* port) = 0;

  virtual sp_return Open(sp_port* port, sp_mode mode) = 0;
  virtual sp_return Close(sp_port* port) = 0;
  // The open port's file descriptor.
  virtual sp_return GetPortHandle(const sp_port* port, int* fd) = 0;
  // Not libserialport's: ioctl(fd, TIOCEXCL), so that every later open() of
  // the device by an unprivileged process fails with EBUSY, and an exclusive
  // flock(), which keeps out root too, and any program that asks for the
  // same lock. Returns 0, or the errno of the failure: EBUSY when another
  // open of the device holds the lock.
  virtual int SetExclusive(int fd) = 0;
  // Not libserialport's: the name of the group that owns the device node at
  // `path` (its number when the group has no name); empty when the node
  // cannot be looked at.
  virtual std::string NodeGroup(const char* path) = 0;

  virtual sp_return SetBaudrate(sp_port* port, int baudrate) = 0;
  virtual sp_return SetBits(sp_port* port, int bits) = 0;
  virtual sp_return SetParity(sp_port* port, sp_parity parity) = 0;
  virtual sp_return SetStopbits(sp_port* port, int stopbits) = 0;
  virtual sp_return SetFlowcontrol(sp_port* port, sp_flowcontrol flowcontrol) = 0;
  virtual sp_return Flush(sp_port* port, sp_buffer buffers) = 0;

  // Blocks until count bytes have moved or timeoutMs has run out (0: no
  // time-out); returns the count moved, or a negative sp_return.
  // BlockingRead is not sp_blocking_read, which spins until its time-out on
  // a hung-up tty (select() finds it readable, read() finds end of file): it
  // waits with poll() without using the processor, and a hang-up fails at
  // once with SP_ERR_FAIL, LastErrorCode() then giving EIO.
  virtual int BlockingRead(sp_port* port, void* buf, size_t count, unsigned timeoutMs) = 0;
  virtual int BlockingWrite(sp_port* port, const void* buf, size_t count, unsigned timeoutMs) = 0;
  // Never blocks; the count waiting, or a negative sp_return.
  virtual int InputWaiting(sp_port* port) = 0;

  // The errno behind the last SP_ERR_FAIL on this thread; valid only right
  // after that failure.
  virtual int LastErrorCode() = 0;

  // Not libserialport's: milliseconds of the system's monotonic clock.
  virtual uint64_t NowMs() = 0;
};

// libserialport itself, with its debug messages switched off so that no
// call ever prints. Lives for the whole process.
SerialApi& RealSerialApi();

}  // namespace d2xx::serial

#endif
