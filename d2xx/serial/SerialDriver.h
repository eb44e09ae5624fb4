// The driver functions of link/D2XX4XE.h for FTDI USB serial bridges that the
// kernel's ftdi_sio driver shows as serial ports (/dev/ttyUSBn), over
// libserialport through a SerialApi.
//
// Devices: the USB serial ports with USB vendor id 0x0403, sorted by port
// name; device index i is the i-th of them. They are listed anew at every
// FT_ListDevices and FT_OpenEx, so indices hold only while nothing is plugged
// in or out. A device's description is its USB product string and its serial
// number is its USB serial string; its node is the port's name, and the
// node's group the owner that stat() gives.
//
// Opening: the port is opened and taken exclusively, with TIOCEXCL (which
// keeps out other users) and an exclusive flock() (which keeps out root and
// every program that asks for the same lock). An open() that fails with
// EACCES or EPERM is FT_DEVICE_ACCESS_DENIED; one that fails with EBUSY, or
// a lock held elsewhere, FT_DEVICE_IN_USE; any other failure
// FT_DEVICE_NOT_OPENED.
//
// Each member does what the driver function of the same name without the FT_
// prefix does, with the same arguments, results and statuses, as
// link/D2XX4XE.h states them. Here in particular: a setting that
// libserialport or the device cannot make is FT_INVALID_PARAMETER; a failure
// of the port is FT_IO_ERROR, and one that shows the device is gone (EIO,
// ENXIO, ENODEV: an unplugged bridge) closes the port, the handle staying
// valid (see Reconnection); the members may raise std::bad_alloc, which the
// library's entry points turn into FT_OTHER_ERROR.
//
// Ports: a device's port path is the name sysfs gives the USB device its
// tty belongs to (SerialApi::UsbPortPath); an open by port path, or by port
// path and serial number, takes the FTDI port whose path (and serial
// number) match.
//
// Reconnection: a handle whose bridge went away looks for a bridge that its
// open would have found (the same serial number, the same port path, or
// both) again, within the calls made on it (the driver has no
// thread of its own) and at most once every contract::kLookIntervalMs, the first time
// that long after the loss. A look reads sysfs only: it asks libserialport
// about the USB tty names under /sys/class/tty and opens no port but the
// one it finds. Found, the port is opened and taken exclusively, gets the
// settings last given on the handle (flow control with its XON and XOFF,
// data characteristics, baud rate; the time-outs are kept by the handle),
// both queues are purged, and the call goes on as on any open port. Not
// found, or held by another handle or process, the call fails with
// FT_IO_ERROR. The bridge may come back under another port name.
//
// Blocking: only Read and Write wait, each at most its time-out from
// SetTimeouts (0, the default, waits for ever). A read that waits for ever
// still notices an unplugged bridge within about half a second. Every other
// call returns as soon as the port has answered.
//
// Threads: any thread may call; calls on one handle must not overlap. Open
// ports are never closed until the driver goes, except as above.
#ifndef QUORVIN_D2XX_SERIAL_SERIALDRIVER_H
#define QUORVIN_D2XX_SERIAL_SERIALDRIVER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "d2xx/Contract.h"
#include "d2xx/Driver.h"
#include "d2xx/serial/SerialApi.h"
#include "link/D2XX4XE.h"

namespace d2xx::serial {

class SerialDriver final : public Driver {
 public:
  // A read that waits for ever waits in slices of this length, checking the
  // port between them, since libserialport's own endless read never returns
  // once the bridge is unplugged.
  static constexpr unsigned kForeverSliceMs = 500;

  // api must outlive the driver.
  explicit SerialDriver(SerialApi& api);
  // Closes the ports still open.
  ~SerialDriver() override;
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  FT_STATUS ListDevices(void* arg1, void* arg2, uint32_t flags) override;
  FT_STATUS OpenEx(void* arg1, uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xonChar,
                           uint8_t xoffChar) override;
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                   uint8_t parity) override;
  FT_STATUS SetBaudRate(FT_HANDLE handle, uint32_t baudRate) override;
  FT_STATUS Purge(FT_HANDLE handle, uint32_t mask) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) override;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, uint32_t* rxBytes) override;
  FT_STATUS Write(FT_HANDLE handle, void* buffer, uint32_t bytesToWrite,
                  uint32_t* bytesWritten) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, uint32_t bytesToRead,
                 uint32_t* bytesReturned) override;

 private:
  // The settings last given on a handle, to be made again on a bridge that
  // comes back; a setting never given is left to the port.
  struct Settings {
    bool flowGiven = false;
    sp_flowcontrol flow = SP_FLOWCONTROL_NONE;
    bool dataGiven = false;
    uint8_t wordLength = 8;
    uint8_t stopBits = 0;
    uint8_t parity = 0;
    bool baudGiven = false;
    int baudRate = 0;
  };
  struct Port {
    sp_port* sp = nullptr;  // null while the bridge is gone
    std::string name;
    // What the open asked for, and so what a replugged bridge must match:
    // a serial number, a port path, or both.
    std::optional<std::string> serial;
    std::optional<std::string> portPath;
    uint32_t readTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
    Settings settings;
    uint64_t lastLookMs = 0;  // when the bridge was lost or last looked for
  };
  struct Listed {
    sp_port* sp;  // into the list being walked
    std::string name;
  };
  class PortList;

  static constexpr int kFtdiVendorId = 0x0403;

  // Whether sp is a USB port of an FTDI bridge.
  bool IsFtdi(const sp_port* sp);
  FT_STATUS ListFtdiPorts(PortList& list, std::vector<Listed>& ports);
  // The port with that USB serial string, or null.
  const Listed* WithSerial(const std::vector<Listed>& ports, const char* serial);
  // The port in that USB port path, or null.
  const Listed* InPort(const std::vector<Listed>& ports, const char* path);
  // Whether sp, a port named `name`, is a bridge that `target` names.
  bool Matches(const contract::OpenTarget& target, sp_port* sp, const std::string& name);
  FT_STATUS DoOpenEx(const contract::OpenTarget& target, FT_HANDLE* handle);
  // The status for handle: FT_OK with *port set when it is open and usable,
  // after a reconnection when one is due and the bridge is back.
  FT_STATUS Lookup(FT_HANDLE handle, Port** port);
  // Looks for the lost bridge of `port` and opens it again. Under mutex_.
  FT_STATUS Reconnect(Port& port);
  // Whether a port of this driver holds the device `name` open. Under mutex_.
  bool InUse(const std::string& name) const;
  // Opens sp and takes it exclusively; on failure (closed again) the status
  // that says why: FT_DEVICE_ACCESS_DENIED, FT_DEVICE_IN_USE or
  // FT_DEVICE_NOT_OPENED.
  FT_STATUS OpenExclusive(sp_port* sp);
  // Makes the given settings on sp and purges both queues; false when the
  // port refuses any of them.
  bool Restore(const Settings& settings, sp_port* sp);
  int ApplyData(sp_port* sp, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
  // The status for a libserialport result, noticing a device that is gone.
  // Must follow the failing call at once, before errno changes.
  FT_STATUS Check(Port& port, int result);
  void Release(Port& port);

  SerialApi& api_;
  std::mutex mutex_;  // guards ports_, not the ports
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace d2xx::serial

#endif
