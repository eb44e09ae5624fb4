#include "link/DeviceLink.h"

#include <QByteArray>
#include <algorithm>

namespace {
constexpr uint32_t kMaxDeviceText = DeviceLink::kDeviceTextSize - 1;
}

void DeviceLink::TextToDeviceString(const QString& text) {
  deviceString_[0] = 0;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(text.size()), kMaxDeviceText);
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) deviceString_[i] = static_cast<uint8_t>(text.at(i).unicode());
  deviceString_[n] = 0;
}

QString DeviceLink::DeviceStringToText() {
  deviceString_[kMaxDeviceText] = 0;
  return QString::fromLatin1(reinterpret_cast<const char*>(deviceString_.data()));
}

FT_STATUS DeviceLink::CountDevices() {
  return FT_ListDevices(&deviceCount_, nullptr, FT_LIST_NUMBER_ONLY);
}

FT_STATUS DeviceLink::ReadDescription(uint32_t index) {
  const FT_STATUS status =
      FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), deviceString_.data(),
                     FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG);
  if (status == FT_OK) description_ = DeviceStringToText();
  return status;
}

FT_STATUS DeviceLink::OpenBySerialNumber(const QString& serialNumber) {
  TextToDeviceString(serialNumber);
  return FT_OpenEx(deviceString_.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle_);
}

FT_STATUS DeviceLink::OpenByPort(const QString& portPath, const QString& serialNumber) {
  const QByteArray path = portPath.toLatin1();
  if (serialNumber.isEmpty()) {
    return FT_OpenEx(const_cast<char*>(path.constData()), FT_OPEN_BY_PORT_PATH, &handle_);
  }
  TextToDeviceString(serialNumber);
  FT_PORT_AND_SERIAL both{path.constData(), reinterpret_cast<const char*>(deviceString_.data())};
  return FT_OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &handle_);
}

namespace {

// A listing's string at `index`, read as Latin-1 and cut at the buffer's end
// whatever the library wrote.
FT_STATUS ListedText(uint32_t index, uint32_t form, QString& text) {
  char buffer[FT_DESCRIPTION_MAX + 1] = {};
  const FT_STATUS status = FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)),
                                          buffer, FT_LIST_BY_INDEX | form);
  if (status == FT_OK) text = QString::fromLatin1(buffer);
  return status;
}

}  // namespace

FT_STATUS DeviceLink::ListBridges(std::vector<ListedBridge>& bridges) {
  bridges.clear();
  uint32_t count = 0;
  if (const FT_STATUS status = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)) return status;
  std::vector<ListedBridge> listed(count);
  for (uint32_t i = 0; i < count; ++i) {
    ListedBridge& b = listed[i];
    if (const FT_STATUS status = ListedText(i, FT_OPEN_BY_SERIAL_NUMBER, b.serialNumber))
      return status;
    if (const FT_STATUS status = ListedText(i, FT_OPEN_BY_DESCRIPTION_FLAG, b.description))
      return status;
    if (ListedText(i, FT_OPEN_BY_PORT_PATH, b.portPath) != FT_OK) b.portPath.clear();
    FT_DEVICE_NODE answer{};
    const QByteArray key = b.portPath.isEmpty() ? b.serialNumber.toLatin1() : b.portPath.toLatin1();
    const FT_STATUS status =
        FT_ListDevices(const_cast<char*>(key.constData()), &answer,
                       b.portPath.isEmpty() ? FT_LIST_NODE_BY_SERIAL : FT_LIST_NODE_BY_PORT_PATH);
    if (status == FT_OK) {
      answer.node[FT_NODE_TEXT_MAX - 1] = 0;
      answer.group[FT_NODE_TEXT_MAX - 1] = 0;
      b.node = QString::fromLocal8Bit(answer.node);
      b.group = QString::fromLocal8Bit(answer.group);
    }
  }
  bridges.swap(listed);
  return FT_OK;
}

FT_STATUS DeviceLink::ListSerialsAndPorts(std::vector<ListedBridge>& bridges) {
  bridges.clear();
  uint32_t count = 0;
  if (const FT_STATUS status = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)) return status;
  std::vector<ListedBridge> listed(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (const FT_STATUS status = ListedText(i, FT_OPEN_BY_SERIAL_NUMBER, listed[i].serialNumber))
      return status;
    if (ListedText(i, FT_OPEN_BY_PORT_PATH, listed[i].portPath) != FT_OK)
      listed[i].portPath.clear();
  }
  bridges.swap(listed);
  return FT_OK;
}

FT_STATUS DeviceLink::DeviceNode(const QString& serialNumber, QString& node, QString& group) {
  node.clear();
  group.clear();
  TextToDeviceString(serialNumber);
  FT_DEVICE_NODE answer{};
  const FT_STATUS status = FT_ListDevices(deviceString_.data(), &answer, FT_LIST_NODE_BY_SERIAL);
  if (status != FT_OK) return status;
  // Cut at the field's end, whatever the library wrote.
  answer.node[FT_NODE_TEXT_MAX - 1] = 0;
  answer.group[FT_NODE_TEXT_MAX - 1] = 0;
  node = QString::fromLocal8Bit(answer.node);
  group = QString::fromLocal8Bit(answer.group);
  return FT_OK;
}

FT_STATUS DeviceLink::SetBaudRate(uint32_t baud) {
  baudRate_ = baud;
  return FT_SetBaudRate(handle_, baudRate_);
}

FT_STATUS DeviceLink::SetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  wordLength_ = wordLength;
  stopBits_ = stopBits;
  parity_ = parity;
  return FT_SetDataCharacteristics(handle_, wordLength_, stopBits_, parity_);
}

FT_STATUS DeviceLink::SetFlowControl(uint16_t flowControl) {
  flowControl_ = flowControl;
  return FT_SetFlowControl(handle_, flowControl_, kXon, kXoff);
}

FT_STATUS DeviceLink::SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  return FT_SetTimeouts(handle_, readTimeoutMs, writeTimeoutMs);
}

FT_STATUS DeviceLink::PurgeTx() {
  return FT_Purge(handle_, FT_PURGE_TX);
}

FT_STATUS DeviceLink::PurgeRx() {
  return FT_Purge(handle_, FT_PURGE_RX);
}

FT_STATUS DeviceLink::GetQueueStatus() {
  return FT_GetQueueStatus(handle_, &rxCount_);
}

uint32_t DeviceLink::Write(uint32_t n) {
  uint32_t written = 0;
  // A driver that left its count on a failure must not make bytes appear
  // written.
  if (FT_Write(handle_, out_.data(), std::min(n, kBufferSize), &written) != FT_OK) return 0;
  return written;
}

uint32_t DeviceLink::Read(uint32_t n) {
  uint32_t read = 0;
  if (FT_Read(handle_, in_.data(), std::min(n, kBufferSize), &read) != FT_OK) return 0;
  return read;
}
