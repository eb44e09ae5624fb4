// Opening a port for the driver alone, and finding a lost bridge again.
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "d2xx/Contract.h"
#include "d2xx/serial/SerialDriver.h"

namespace d2xx::serial {

// Opens the port read-write and then locks its descriptor. Failures map to FT statuses: EACCES or
// EPERM to access denied, EBUSY to in use, and anything else to not opened.
FT_STATUS SerialDriver::OpenExclusive(sp_port* sp) {
  if (const sp_return result = api_.Open(sp, SP_MODE_READ_WRITE); result != SP_OK) {
    // The errno is read only after SP_ERR_FAIL; other sp_return codes fall through to
    // FT_DEVICE_NOT_OPENED.
    const int error = result == SP_ERR_FAIL ? api_.LastErrorCode() : 0;
    // EBUSY: another program took the port exclusively.
    return error == EACCES || error == EPERM ? FT_DEVICE_ACCESS_DENIED
           : error == EBUSY                  ? FT_DEVICE_IN_USE
                                             : FT_DEVICE_NOT_OPENED;
  }
  int fd = -1;
  int error = 0;
  // libserialport waits on the descriptor with select(), which aborts the
  // process for a descriptor at or above FD_SETSIZE.
  if (api_.GetPortHandle(sp, &fd) != SP_OK || fd < 0 || fd >= FD_SETSIZE ||
      (error = api_.SetExclusive(fd)) != 0) {
    // The port is closed again so a failed call leaves nothing open; the sp_port itself remains
    // for the caller to free.
    api_.Close(sp);
    return error == EBUSY ? FT_DEVICE_IN_USE : FT_DEVICE_NOT_OPENED;
  }
  return FT_OK;
}

// A port counts as in use only while its sp is non-null, that is, while it is open.
bool SerialDriver::InUse(const std::string& name) const {
  return std::any_of(ports_.begin(), ports_.end(),
                     [&](const auto& p) { return p->sp != nullptr && p->name == name; });
}

FT_STATUS SerialDriver::Reconnect(Port& port) {
  const uint64_t now = api_.NowMs();
  // Throttles the search with unsigned subtraction. With the last look at 5000 ms, a call at 5400
  // returns FT_IO_ERROR without scanning, while a call at 6000 scans.
  if (now - port.lastLookMs < contract::kLookIntervalMs) return FT_IO_ERROR;
  port.lastLookMs = now;
  for (const std::string& tty : api_.UsbTtyNames()) {
    std::string name = "/dev/" + tty;
    // Skips ttys that another port of this driver already holds open.
    if (InUse(name)) continue;
    sp_port* sp = nullptr;
    if (api_.GetPortByName(name.c_str(), &sp) != SP_OK || sp == nullptr) continue;
    // The target comes from the serial and port path remembered for the port; either may be null,
    // and a null one is not asked for.
    const contract::OpenTarget target{port.serial ? port.serial->c_str() : nullptr,
                                      port.portPath ? port.portPath->c_str() : nullptr};
    const bool ours = IsFtdi(sp) && Matches(target, sp, name);
    if (ours && OpenExclusive(sp) == FT_OK) {
      // The lost port's settings are reapplied before it is handed back. On failure it is closed
      // and freed, and the search goes on to the next tty.
      if (Restore(port.settings, sp)) {
        port.sp = sp;
        port.name.swap(name);
        return FT_OK;
      }
      api_.Close(sp);
    }
    // Every candidate that is not kept is freed here, matching or not.
    api_.FreePort(sp);
  }
  return FT_IO_ERROR;
}

// Reapplies only the settings the caller gave, in order flow, data, then baud, and finally flushes
// both buffers; the first failure stops it.
bool SerialDriver::Restore(const Settings& settings, sp_port* sp) {
  if (settings.flowGiven && api_.SetFlowcontrol(sp, settings.flow) != SP_OK) return false;
  if (settings.dataGiven &&
      ApplyData(sp, settings.wordLength, settings.stopBits, settings.parity) != SP_OK) {
    return false;
  }
  if (settings.baudGiven && api_.SetBaudrate(sp, settings.baudRate) != SP_OK) return false;
  return api_.Flush(sp, SP_BUF_BOTH) == SP_OK;
}

}  // namespace d2xx::serial
