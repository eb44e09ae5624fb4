// The device link: the program's only path to the USB serial bridge of the
// temperature controller module, one object for the one device.
//
// One small operation for each driver call the program makes. The link
// keeps its device's handle, two fixed transfer buffers of kBufferSize
// bytes, the port settings last given and the device texts. A setting's
// operation takes its value, keeps it and hands it to the driver.
//
// Every operation makes exactly one driver call and returns the driver's
// status unchanged (FT_OK success, anything else failure), except Write and
// Read, which return the byte count the driver reported (0 on a failure,
// whatever the driver did with the count). Nothing is shown, logged or
// raised, and no member changes because of a failure. Before a successful
// open, operations still make their call with the null handle and return
// its (failing) status.
//
// All operations run on the window thread and block it for their driver
// call: Read at most the read time-out, Write at most the write time-out,
// the others briefly. None handles window messages. The purge,
// queue-status, write and read operations allocate nothing.
#ifndef QUORVIN_LINK_DEVICELINK_H
#define QUORVIN_LINK_DEVICELINK_H

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "link/D2XX4XE.h"

// One bridge as the driver lists it, found without opening it.
struct ListedBridge {
  QString serialNumber;  // Latin-1, as the bridge stores it
  QString portPath;      // "1-1.4"; empty when the library cannot tell
  QString description;   // Latin-1
  QString node;          // "/dev/ttyUSB0"; empty when the library cannot tell
  QString group;         // the node's group; empty with the node
};

class DeviceLink {
 public:
  static constexpr uint32_t kBufferSize = 32768;
  // The texts handed to and from the driver are at most this long, their
  // zero included; the driver may write a description of up to
  // FT_DESCRIPTION_MAX bytes, of which the link reads no more.
  static constexpr uint32_t kDeviceTextSize = 50;

  // The devices attached, into DeviceCount().
  FT_STATUS CountDevices();
  // The description of the device at `index` (0 is the first); on success
  // DeviceDescription() becomes its text, else it is left as it was. Bytes
  // above 0x7F are read as Latin-1, the code page of the texts the bridge
  // stores.
  FT_STATUS ReadDescription(uint32_t index);
  // Opens the device with this serial number (its first 49 characters, the
  // low 8 bits of each); on success the link addresses it from then on.
  FT_STATUS OpenBySerialNumber(const QString& serialNumber);

  // Opens the bridge in the USB port `portPath` ("1-1.4"), and with an
  // empty serialNumber whatever its serial number; with one, only if the
  // bridge there has it (its first 49 characters, the low 8 bits of each,
  // as OpenBySerialNumber). One FT_OpenEx, FT_OPEN_BY_PORT_PATH or
  // FT_OPEN_BY_PORT_AND_SERIAL; a library without these flags answers
  // FT_INVALID_PARAMETER and opens nothing. On success the link addresses
  // the bridge from then on, and the library takes back after an unplug
  // only a bridge in that port (with that serial number).
  FT_STATUS OpenByPort(const QString& portPath, const QString& serialNumber = {});

  // Every bridge the driver lists, in its order, into `bridges`: the count,
  // then for each index its serial number, description and port path, and
  // the node and group of the bridge in that port (of the bridge with that
  // serial number when the library gives no port path). Opens nothing, and
  // so never speaks to a bridge. FT_OK; or the failing status of the count
  // or of an index's serial number or description (a bridge plugged in or
  // out meanwhile: indices hold only while nothing is), with `bridges`
  // empty. A port path or node the library cannot give is left empty,
  // without failing. Makes one driver call for the count and four a bridge; may be
  // called at any time, open or not, and changes nothing in the link.
  static FT_STATUS ListBridges(std::vector<ListedBridge>& bridges);
  // As ListBridges, with each bridge's serial number and port path only
  // (the count, then two calls a bridge): enough to tell which bridges
  // could be a module, without reading a description.
  static FT_STATUS ListSerialsAndPorts(std::vector<ListedBridge>& bridges);

  // After a failed open: the device node of the attached device with this
  // serial number and the group that owns it. FT_OK and both texts, or the
  // driver's failure (a library that cannot say returns
  // FT_INVALID_PARAMETER) with both left empty.
  FT_STATUS DeviceNode(const QString& serialNumber, QString& node, QString& group);

  FT_STATUS SetBaudRate(uint32_t baud);
  // Data bits (FT_BITS_*), stop bits (FT_STOP_BITS_*), parity (FT_PARITY_*).
  FT_STATUS SetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity);
  // FT_FLOW_*; the XON and XOFF characters go with every setting.
  FT_STATUS SetFlowControl(uint16_t flowControl);
  // Read and write time-outs in milliseconds.
  FT_STATUS SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
  FT_STATUS PurgeTx();
  FT_STATUS PurgeRx();
  // The bytes waiting, into RxCount().
  FT_STATUS GetQueueStatus();
  // Sends the first n bytes of OutBuffer() (n at most kBufferSize); the
  // buffer is left as it is.
  uint32_t Write(uint32_t n);
  // Puts up to n received bytes at the start of InBuffer(), waiting at most
  // the read time-out. The rest of the buffer keeps what it held: only the
  // count returned says which bytes this read brought.
  uint32_t Read(uint32_t n);

  uint8_t* OutBuffer() { return out_.data(); }
  const uint8_t* InBuffer() const { return in_.data(); }
  uint32_t RxCount() const { return rxCount_; }
  uint32_t DeviceCount() const { return deviceCount_; }
  const QString& DeviceDescription() const { return description_; }
  bool Opened() const { return handle_ != nullptr; }

  // The settings last given, whether or not the driver took them.
  uint32_t BaudRate() const { return baudRate_; }
  uint8_t WordLength() const { return wordLength_; }
  uint8_t StopBits() const { return stopBits_; }
  uint8_t Parity() const { return parity_; }
  uint16_t FlowControl() const { return flowControl_; }

 private:
  static constexpr uint8_t kXon = FT_XON_CHAR;
  static constexpr uint8_t kXoff = FT_XOFF_CHAR;
  static constexpr uint32_t kDeviceTextCapacity =
      FT_DESCRIPTION_MAX > kDeviceTextSize ? FT_DESCRIPTION_MAX : kDeviceTextSize;

  void TextToDeviceString(const QString& text);
  QString DeviceStringToText();

  FT_HANDLE handle_ = nullptr;  // written by the driver on a successful open only
  uint32_t baudRate_ = 0;
  uint8_t wordLength_ = 0;
  uint8_t stopBits_ = 0;
  uint8_t parity_ = 0;
  uint16_t flowControl_ = 0;
  uint32_t rxCount_ = 0;
  uint32_t deviceCount_ = 0;
  QString description_;
  std::array<uint8_t, kBufferSize> in_{};
  std::array<uint8_t, kBufferSize> out_{};
  // Serial number handed to the open, description handed back: a
  // zero-terminated text in its first kDeviceTextSize bytes.
  std::array<uint8_t, kDeviceTextCapacity> deviceString_{};
};

#endif
