// What link/D2XX4XE.h allows, in one place for every driver library of the
// project: the arguments each call takes, the listing forms, and how often
// a handle whose bridge went looks for it again. A driver checks a call's
// handle first and its arguments with these after, so that a bad handle
// wins over a bad argument, as the contract's table of cases expects.
#ifndef QUORVIN_D2XX_CONTRACT_H
#define QUORVIN_D2XX_CONTRACT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "link/D2XX4XE.h"

namespace d2xx::contract {

// A handle whose bridge went looks for it again at most this often, the
// first time this long after the loss.
inline constexpr uint64_t kLookIntervalMs = 1000;

// The forms of FT_ListDevices, told by the flags; kInvalid also when a
// pointer the form needs is null.
enum class Listing {
  kCount,
  kDescription,
  kSerialNumber,
  kPortPath,
  kNode,        // FT_LIST_NODE_BY_SERIAL
  kNodeByPort,  // FT_LIST_NODE_BY_PORT_PATH
  kInvalid
};

constexpr Listing ListingOf(const void* arg1, const void* arg2, uint32_t flags) {
  switch (flags) {
    case FT_LIST_NUMBER_ONLY:
      return arg1 != nullptr ? Listing::kCount : Listing::kInvalid;
    case FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG:
      return arg2 != nullptr ? Listing::kDescription : Listing::kInvalid;
    case FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER:
      return arg2 != nullptr ? Listing::kSerialNumber : Listing::kInvalid;
    case FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH:
      return arg2 != nullptr ? Listing::kPortPath : Listing::kInvalid;
    case FT_LIST_NODE_BY_SERIAL:
      return arg1 != nullptr && arg2 != nullptr ? Listing::kNode : Listing::kInvalid;
    case FT_LIST_NODE_BY_PORT_PATH:
      return arg1 != nullptr && arg2 != nullptr ? Listing::kNodeByPort : Listing::kInvalid;
    default:
      return Listing::kInvalid;
  }
}

// The device index of the by-index forms, which travels as the pointer.
inline uintptr_t IndexOf(const void* arg1) {
  return reinterpret_cast<uintptr_t>(arg1);
}

// Copies text into a buffer of `size` bytes, zero-terminated, cutting it
// short at a character boundary when it is longer, so that no UTF-8
// sequence is left half.
inline void CopyText(const char* text, char* out, size_t size) {
  size_t n = std::strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Whether `text` has the form of a USB port path: a bus number, a dash and
// hub port numbers joined by dots ("1-1.4").
constexpr bool IsPortPath(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  for (size_t i = 0; i < dash; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  bool digit = false;
  for (size_t i = dash + 1; i < text.size(); ++i) {
    if (text[i] == '.' && digit) {
      digit = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// What an FT_OpenEx asks for: a serial number, a port path or both (null
// where the open does not name one). Neither, when the flags or a pointer
// are not what the contract allows.
struct OpenTarget {
  const char* serial = nullptr;
  const char* port = nullptr;
  bool Valid() const { return serial != nullptr || port != nullptr; }
};

inline OpenTarget OpenTargetOf(const void* arg1, uint32_t flags, const FT_HANDLE* handle) {
  if (arg1 == nullptr || handle == nullptr) return {};
  switch (flags) {
    case FT_OPEN_BY_SERIAL_NUMBER:
      return {static_cast<const char*>(arg1), nullptr};
    case FT_OPEN_BY_PORT_PATH:
      return {nullptr, static_cast<const char*>(arg1)};
    case FT_OPEN_BY_PORT_AND_SERIAL: {
      const auto* both = static_cast<const FT_PORT_AND_SERIAL*>(arg1);
      if (both->portPath == nullptr || both->serialNumber == nullptr) return {};
      return {both->serialNumber, both->portPath};
    }
    default:
      return {};
  }
}

// Whether a bridge with this serial number in this port is one `target`
// names. A bridge whose serial number or port is unknown (null) matches
// only an open that does not ask for it.
inline bool Matches(const OpenTarget& target, const char* serial, const char* port) {
  const auto same = [](const char* want, const char* have) {
    return want == nullptr || (have != nullptr && std::strcmp(want, have) == 0);
  };
  return target.Valid() && same(target.serial, serial) && same(target.port, port);
}

constexpr bool ValidFlowControl(uint16_t mode, uint8_t xon, uint8_t xoff) {
  switch (mode) {
    case FT_FLOW_NONE:
    case FT_FLOW_RTS_CTS:
    case FT_FLOW_DTR_DSR:
      return true;
    case FT_FLOW_XON_XOFF:
      return xon == FT_XON_CHAR && xoff == FT_XOFF_CHAR;
    default:
      return false;
  }
}

constexpr bool ValidDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  return (wordLength == FT_BITS_7 || wordLength == FT_BITS_8) &&
         (stopBits == FT_STOP_BITS_1 || stopBits == FT_STOP_BITS_2) && parity <= FT_PARITY_SPACE;
}

constexpr bool ValidBaudRate(uint32_t baudRate) {
  return baudRate != 0 && baudRate <= FT_BAUD_MAX;
}

constexpr bool ValidPurgeMask(uint32_t mask) {
  return mask != 0 && (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) == 0;
}

// FT_Read and FT_Write: a count to store, a buffer unless nothing moves,
// and no more than the largest transfer.
constexpr bool ValidTransfer(const void* buffer, uint32_t bytes, const uint32_t* done) {
  return done != nullptr && (buffer != nullptr || bytes == 0) && bytes <= FT_TRANSFER_MAX;
}

// A read or write stores a count of 0 before anything can fail, so that
// every failure leaves 0 there, as the contract says.
inline void ClearCount(uint32_t* done) {
  if (done != nullptr) *done = 0;
}

}  // namespace d2xx::contract

#endif
