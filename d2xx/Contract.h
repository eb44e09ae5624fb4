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

#include "link/D2XX4XE.h"

namespace d2xx::contract {

// A handle whose bridge went looks for it again at most this often, the
// first time this long after the loss.
inline constexpr uint64_t kLookIntervalMs = 1000;

// The forms of FT_ListDevices, told by the flags; kInvalid also when a
// pointer the form needs is null.
enum class Listing { kCount, kDescription, kSerialNumber, kNode, kInvalid };

constexpr Listing ListingOf(const void* arg1, const void* arg2, uint32_t flags) {
  switch (flags) {
    case FT_LIST_NUMBER_ONLY:
      return arg1 != nullptr ? Listing::kCount : Listing::kInvalid;
    case FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION_FLAG:
      return arg2 != nullptr ? Listing::kDescription : Listing::kInvalid;
    case FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER:
      return arg2 != nullptr ? Listing::kSerialNumber : Listing::kInvalid;
    case FT_LIST_NODE_BY_SERIAL:
      return arg1 != nullptr && arg2 != nullptr ? Listing::kNode : Listing::kInvalid;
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

constexpr bool ValidOpen(const void* serial, uint32_t flags, const FT_HANDLE* handle) {
  return flags == FT_OPEN_BY_SERIAL_NUMBER && serial != nullptr && handle != nullptr;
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
