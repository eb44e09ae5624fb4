/*
 * Carries out the FTDI driver calls over a SerialApi, one Port record per open handle. Every call
 * that takes a handle first goes through Lookup, which finds the Port under mutex_ by comparing
 * addresses and reconnects a lost bridge. It then checks the arguments, makes the libserialport
 * call and passes the result to Check, which turns failures into FT_IO_ERROR and releases the port
 * when errno shows the device is gone. Listing and opening both enumerate the ports afresh through
 * ListFtdiPorts into a PortList that frees libserialport's list at scope exit. Setters that
 * succeed record their values in Port::settings so that a returning bridge can get them again.
 */
#include "d2xx/serial/SerialDriver.h"

#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "d2xx/Contract.h"

namespace d2xx::serial {
namespace {

using contract::Listing;

// What a port's calls fail with once its USB device has been unplugged: the
// kernel hangs the tty up, and its ioctls and writes then give EIO.
bool DeviceGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

// Owns a list from ListPorts until it goes out of scope.
class SerialDriver::PortList {
 public:
  explicit PortList(SerialApi& api) : api_(api) {}
  ~PortList() {
    // Frees only a list that ListPorts actually filled; a failed or skipped listing leaves list_
    // null.
    if (list_ != nullptr) api_.FreePortList(list_);
  }
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;
  // Hands ListPorts the address of list_ to fill; Get stays null until then.
  sp_port*** Out() { return &list_; }
  sp_port** Get() const { return list_; }

 private:
  SerialApi& api_;
  sp_port** list_ = nullptr;
};

SerialDriver::SerialDriver(SerialApi& api) : api_(api) {}

SerialDriver::~SerialDriver() {
  // A port whose bridge was lost already has a null sp, so Release returns at once for it.
  for (auto& port : ports_) Release(*port);
}

bool SerialDriver::IsFtdi(const sp_port* sp) {
  int vid = 0;
  int pid = 0;
  // The && short-circuits, so ports that are not USB are never asked for a vendor id, and vid is
  // compared only after a successful query.
  return api_.GetPortTransport(sp) == SP_TRANSPORT_USB &&
         api_.GetPortUsbVidPid(sp, &vid, &pid) == SP_OK && vid == kFtdiVendorId;
}

FT_STATUS SerialDriver::ListFtdiPorts(PortList& list, std::vector<Listed>& ports) {
  // A null list with SP_OK still counts as failure, because the walk below dereferences it.
  if (api_.ListPorts(list.Out()) != SP_OK || list.Get() == nullptr) return FT_OTHER_ERROR;
  // libserialport's list ends with a null entry.
  for (sp_port** p = list.Get(); *p != nullptr; ++p) {
    if (!IsFtdi(*p)) continue;
    const char* name = api_.GetPortName(*p);
    // Listed::sp points into list's storage, so the caller keeps list alive for as long as it uses
    // ports.
    ports.push_back({*p, name != nullptr ? name : ""});
  }
  // The names are compared as strings, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2". The stable
  // sort keeps libserialport's order among equal names, such as several empty ones.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return FT_OK;
}

FT_STATUS SerialDriver::ListDevices(void* arg1, void* arg2, uint32_t flags) {
  // The form decides what arg1 and arg2 are and is rejected before any enumeration.
  const Listing form = contract::ListingOf(arg1, arg2, flags);
  if (form == Listing::kInvalid) return FT_INVALID_PARAMETER;
  PortList list(api_);
  std::vector<Listed> ports;
  // list is declared before ports so that the Listed::sp pointers never outlive the list they
  // point into.
  if (FT_STATUS status = ListFtdiPorts(list, ports); status != FT_OK) return status;
  if (form == Listing::kCount) {
    *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(ports.size());
    return FT_OK;
  }
  if (form == Listing::kNode || form == Listing::kNodeByPort) {
    const char* key = static_cast<const char*>(arg1);
    // kNode takes arg1 as a serial number and kNodeByPort takes it as a port path. Either way the
    // first match in name order wins.
    const Listed* port = form == Listing::kNode ? WithSerial(ports, key) : InPort(ports, key);
    if (port == nullptr) return FT_DEVICE_NOT_FOUND;
    const std::string group = api_.NodeGroup(port->name.c_str());
    auto* node = static_cast<FT_DEVICE_NODE*>(arg2);
    // Each copy is bounded by the size of its destination array in FT_DEVICE_NODE.
    contract::CopyText(port->name.c_str(), node->node, sizeof node->node);
    contract::CopyText(group.c_str(), node->group, sizeof node->group);
    return FT_OK;
  }
  const uintptr_t index = contract::IndexOf(arg1);
  // The index is checked against this fresh listing; with two FTDI ports, index 2 is
  // FT_DEVICE_NOT_FOUND.
  if (index >= ports.size()) return FT_DEVICE_NOT_FOUND;
  if (form == Listing::kPortPath) {
    const std::string path = api_.UsbPortPath(ports[index].name.c_str());
    contract::CopyText(path.c_str(), static_cast<char*>(arg2), FT_DESCRIPTION_MAX);
    return FT_OK;
  }
  const char* text = form == Listing::kDescription ? api_.GetPortUsbProduct(ports[index].sp)
                                                   : api_.GetPortUsbSerial(ports[index].sp);
  // A product or serial string that libserialport lacks becomes empty text.
  contract::CopyText(text != nullptr ? text : "", static_cast<char*>(arg2), FT_DESCRIPTION_MAX);
  return FT_OK;
}

const SerialDriver::Listed* SerialDriver::InPort(const std::vector<Listed>& ports,
                                                 const char* path) {
  for (const Listed& port : ports) {
    // Reads the port path once per port until one matches, so a miss costs one sysfs lookup for
    // each FTDI port.
    if (api_.UsbPortPath(port.name.c_str()) == path) return &port;
  }
  return nullptr;
}

bool SerialDriver::Matches(const contract::OpenTarget& target, sp_port* sp,
                           const std::string& name) {
  // The port path is read from sysfs only when the open asks for one.
  const std::string path = target.port != nullptr ? api_.UsbPortPath(name.c_str()) : "";
  // An empty path is passed as null, so contract::Matches sees no path rather than an empty one.
  return contract::Matches(target, api_.GetPortUsbSerial(sp),
                           path.empty() ? nullptr : path.c_str());
}

const SerialDriver::Listed* SerialDriver::WithSerial(const std::vector<Listed>& ports,
                                                     const char* serial) {
  for (const Listed& port : ports) {
    const char* s = api_.GetPortUsbSerial(port.sp);
    // Ports with no USB serial string are skipped rather than compared.
    if (s != nullptr && std::strcmp(s, serial) == 0) return &port;
  }
  return nullptr;
}

FT_STATUS SerialDriver::OpenEx(void* arg1, uint32_t flags, FT_HANDLE* handle) {
  const contract::OpenTarget target = contract::OpenTargetOf(arg1, flags, handle);
  // The target is checked before the mutex is taken and before any enumeration.
  if (!target.Valid()) return FT_INVALID_PARAMETER;
  return DoOpenEx(target, handle);
}

FT_STATUS SerialDriver::DoOpenEx(const contract::OpenTarget& target, FT_HANDLE* handle) {
  // The lock covers the enumeration, the InUse check and the push into ports_, so two opens in
  // this process cannot both take the same port name.
  std::lock_guard lock(mutex_);
  sp_port* copy = nullptr;
  // Allocated before any libserialport work, so a std::bad_alloc here leaves nothing to free.
  auto port = std::make_unique<Port>();
  {
    PortList list(api_);
    std::vector<Listed> ports;
    if (FT_STATUS status = ListFtdiPorts(list, ports); status != FT_OK) return status;
    // By serial number the first port that has it, as before; by port path
    // the one port there is in that path.
    const Listed* match = nullptr;
    for (const Listed& listed : ports) {
      if (Matches(target, listed.sp, listed.name)) {
        match = &listed;
        break;
      }
    }
    if (match == nullptr) return FT_DEVICE_NOT_FOUND;
    // The port's own lock does not keep out a second open in this process,
    // which holds it already.
    if (InUse(match->name)) return FT_DEVICE_IN_USE;
    port->name = match->name;
    // Recorded so that Reconnect can later require the same serial number, port path or both.
    if (target.serial != nullptr) port->serial.emplace(target.serial);
    if (target.port != nullptr) port->portPath.emplace(target.port);
    ports_.reserve(ports_.size() + 1);  // so that keeping the port cannot throw
    // On any early return the unique_ptr discards the unfinished Port.
    if (api_.CopyPort(match->sp, &copy) != SP_OK || copy == nullptr) return FT_OTHER_ERROR;
  }
  // OpenExclusive closes the port again when it fails, so only the copy still needs freeing here.
  if (const FT_STATUS status = OpenExclusive(copy); status != FT_OK) {
    api_.FreePort(copy);
    return status;
  }
  port->sp = copy;
  ports_.push_back(std::move(port));
  *handle = ports_.back().get();
  return FT_OK;
}

FT_STATUS SerialDriver::Lookup(FT_HANDLE handle, Port** port) {
  // A null handle is rejected before the lock is taken.
  if (handle == nullptr) return FT_INVALID_HANDLE;
  std::lock_guard lock(mutex_);
  // Compared, never followed: an unknown handle may point anywhere.
  auto it = std::find_if(ports_.begin(), ports_.end(),
                         [&](const auto& p) { return static_cast<FT_HANDLE>(p.get()) == handle; });
  if (it == ports_.end()) return FT_INVALID_HANDLE;
  // A null sp marks a lost bridge. A failed reconnection keeps the handle in ports_, so a later
  // call can try again.
  if ((*it)->sp == nullptr && Reconnect(**it) != FT_OK) return FT_IO_ERROR;
  *port = it->get();
  return FT_OK;
}

FT_STATUS SerialDriver::Check(Port& port, int result) {
  // Any result that is not negative is success, byte counts included.
  if (result >= 0) return FT_OK;
  // Only SP_ERR_FAIL carries an OS error, and it is read at once before anything else can change
  // it.
  if (result == SP_ERR_FAIL && DeviceGone(api_.LastErrorCode())) {
    // Taken because Lookup reads sp under the same lock.
    std::lock_guard lock(mutex_);
    Release(port);
    // Stamps the loss time, from which the next reconnection attempt is timed.
    port.lastLookMs = api_.NowMs();
  }
  return FT_IO_ERROR;
}

void SerialDriver::Release(Port& port) {
  // Returning early makes a second release, for example from the destructor after a loss, do
  // nothing.
  if (port.sp == nullptr) return;
  api_.Close(port.sp);
  api_.FreePort(port.sp);
  port.sp = nullptr;
}

namespace {

// A setting libserialport turns down as such (not a failure of the port).
bool SettingRefused(int result) {
  // Such results go back as FT_INVALID_PARAMETER without passing through Check, so a refused
  // setting never releases the port.
  return result == SP_ERR_ARG || result == SP_ERR_SUPP;
}

}  // namespace

FT_STATUS SerialDriver::SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xonChar,
                                       uint8_t xoffChar) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  // XON/XOFF only with the tty's own characters: libserialport cannot set
  // others.
  if (!contract::ValidFlowControl(flowControl, xonChar, xoffChar)) return FT_INVALID_PARAMETER;
  // Any other value accepted by ValidFlowControl, FT_FLOW_NONE for instance, maps to
  // SP_FLOWCONTROL_NONE.
  const sp_flowcontrol mode = flowControl == FT_FLOW_RTS_CTS    ? SP_FLOWCONTROL_RTSCTS
                              : flowControl == FT_FLOW_DTR_DSR  ? SP_FLOWCONTROL_DTRDSR
                              : flowControl == FT_FLOW_XON_XOFF ? SP_FLOWCONTROL_XONXOFF
                                                                : SP_FLOWCONTROL_NONE;
  const int result = api_.SetFlowcontrol(port->sp, mode);
  if (SettingRefused(result)) return FT_INVALID_PARAMETER;
  const FT_STATUS status = Check(*port, result);
  // Only settings the port accepted are recorded, so a reconnection replays nothing that failed
  // here.
  if (status == FT_OK) {
    port->settings.flowGiven = true;
    port->settings.flow = mode;
  }
  return status;
}

int SerialDriver::ApplyData(sp_port* sp, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  static constexpr sp_parity kParities[] = {SP_PARITY_NONE, SP_PARITY_ODD, SP_PARITY_EVEN,
                                            SP_PARITY_MARK, SP_PARITY_SPACE};
  // Each later step runs only if every step before it succeeded, and the first negative result is
  // returned.
  int result = api_.SetBits(sp, wordLength);
  // FT_STOP_BITS_1 gives one stop bit and any other value gives two.
  if (result >= 0) result = api_.SetStopbits(sp, stopBits == FT_STOP_BITS_1 ? 1 : 2);
  // parity indexes the table directly: 0 none, 1 odd, 2 even, 3 mark, 4 space.
  if (result >= 0) result = api_.SetParity(sp, kParities[parity]);
  return result;
}

FT_STATUS SerialDriver::SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength,
                                               uint8_t stopBits, uint8_t parity) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (!contract::ValidDataCharacteristics(wordLength, stopBits, parity))
    return FT_INVALID_PARAMETER;
  const int result = ApplyData(port->sp, wordLength, stopBits, parity);
  if (SettingRefused(result)) return FT_INVALID_PARAMETER;
  const FT_STATUS status = Check(*port, result);
  if (status == FT_OK) {
    port->settings.dataGiven = true;
    port->settings.wordLength = wordLength;
    port->settings.stopBits = stopBits;
    port->settings.parity = parity;
  }
  return status;
}

FT_STATUS SerialDriver::SetBaudRate(FT_HANDLE handle, uint32_t baudRate) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (!contract::ValidBaudRate(baudRate)) return FT_INVALID_PARAMETER;
  const int result = api_.SetBaudrate(port->sp, static_cast<int>(baudRate));
  if (SettingRefused(result)) return FT_INVALID_PARAMETER;
  const FT_STATUS status = Check(*port, result);
  if (status == FT_OK) {
    port->settings.baudGiven = true;
    port->settings.baudRate = static_cast<int>(baudRate);
  }
  return status;
}

FT_STATUS SerialDriver::Purge(FT_HANDLE handle, uint32_t mask) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (!contract::ValidPurgeMask(mask)) return FT_INVALID_PARAMETER;
  // Only a mask equal to FT_PURGE_RX or FT_PURGE_TX selects one queue; any other valid mask, both
  // bits for instance, flushes both.
  const sp_buffer buffers = mask == FT_PURGE_RX   ? SP_BUF_INPUT
                            : mask == FT_PURGE_TX ? SP_BUF_OUTPUT
                                                  : SP_BUF_BOTH;
  return Check(*port, api_.Flush(port->sp, buffers));
}

FT_STATUS SerialDriver::SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs,
                                    uint32_t writeTimeoutMs) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  // Kept on the handle only and never sent to the port. Read and Write use them, and they survive
  // a reconnection.
  port->readTimeoutMs = readTimeoutMs;
  port->writeTimeoutMs = writeTimeoutMs;
  return FT_OK;
}

FT_STATUS SerialDriver::GetQueueStatus(FT_HANDLE handle, uint32_t* rxBytes) {
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (rxBytes == nullptr) return FT_INVALID_PARAMETER;
  const int waiting = api_.InputWaiting(port->sp);
  if (FT_STATUS status = Check(*port, waiting); status != FT_OK) return status;
  *rxBytes = static_cast<uint32_t>(waiting);
  return FT_OK;
}

FT_STATUS SerialDriver::Write(FT_HANDLE handle, void* buffer, uint32_t bytesToWrite,
                              uint32_t* bytesWritten) {
  // Runs before the handle check, so it applies on every return path.
  contract::ClearCount(bytesWritten);
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (!contract::ValidTransfer(buffer, bytesToWrite, bytesWritten)) return FT_INVALID_PARAMETER;
  // A zero-length write returns without touching the port.
  if (bytesToWrite == 0) return FT_OK;
  const int written = api_.BlockingWrite(port->sp, buffer, bytesToWrite, port->writeTimeoutMs);
  if (FT_STATUS status = Check(*port, written); status != FT_OK) return status;
  *bytesWritten = static_cast<uint32_t>(written);
  return FT_OK;
}

FT_STATUS SerialDriver::Read(FT_HANDLE handle, void* buffer, uint32_t bytesToRead,
                             uint32_t* bytesReturned) {
  contract::ClearCount(bytesReturned);
  Port* port = nullptr;
  if (FT_STATUS status = Lookup(handle, &port); status != FT_OK) return status;
  if (!contract::ValidTransfer(buffer, bytesToRead, bytesReturned)) return FT_INVALID_PARAMETER;
  auto* bytes = static_cast<unsigned char*>(buffer);
  // A read time-out of 0 waits for ever; any other value bounds one blocking read.
  const bool forever = port->readTimeoutMs == 0;
  uint32_t done = 0;
  while (done < bytesToRead) {
    const int got = api_.BlockingRead(port->sp, bytes + done, bytesToRead - done,
                                      forever ? kForeverSliceMs : port->readTimeoutMs);
    if (FT_STATUS status = Check(*port, got); status != FT_OK) return status;
    // got is not negative here, because Check has already returned on failure.
    done += static_cast<uint32_t>(got);
    if (done == bytesToRead) break;
    // A short read may be a bridge that went without a hang-up the read
    // could see (the read itself fails on a hang-up, SerialApi.h): the
    // port's queue query tells, and costs one ioctl only when the module
    // sent less than was asked.
    if (FT_STATUS status = Check(*port, api_.InputWaiting(port->sp)); status != FT_OK)
      return status;
    // With a time-out, one wait is all: if 4 of 10 bytes arrive within it, Read returns FT_OK with
    // 4. Waiting for ever loops through slices until all 10 have arrived.
    if (!forever) break;
  }
  *bytesReturned = done;
  return FT_OK;
}

}  // namespace d2xx::serial
