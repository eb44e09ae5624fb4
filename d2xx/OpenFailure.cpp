/*
 * Composes the one-line standard-error message for a failed open. The line names the bridge by the
 * open's serial number and/or port path, adds the device node and its group when the driver's
 * listing finds them, and ends with a cause chosen by status. Any text from the caller or the
 * driver passes through Printable first.
 */
#include "d2xx/OpenFailure.h"

#include <cstdio>

namespace d2xx {
namespace {

// Backslash is escaped as well, so a literal backslash in a serial can never be read as an escape;
// "A\tB" becomes "A\x09B".
std::string Printable(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      // "\xHH" is 4 characters plus the terminator, which fits in 8 bytes.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string OpenFailureLine(Driver& driver, const char* serial, FT_STATUS status) {
  // The serial-only form becomes a target with a null port, so both overloads share one path.
  return OpenFailureLine(driver, contract::OpenTarget{serial, nullptr}, status);
}

std::string OpenFailureLine(Driver& driver, const contract::OpenTarget& target, FT_STATUS status) {
  if (status == FT_OK || !target.Valid()) return {};
  std::string line = "libd2xx: cannot open bridge ";
  if (target.serial != nullptr) line += Printable(target.serial);
  if (target.port != nullptr) {
    if (target.serial != nullptr) line += ' ';
    line += "in USB port " + Printable(target.port);
  }
  // Returns before asking the driver anything, since there is no bridge whose node could be
  // listed.
  if (status == FT_DEVICE_NOT_FOUND) {
    return line + (target.port == nullptr ? ": no bridge with that serial number is plugged in"
                   : target.serial == nullptr
                       ? ": no bridge is plugged into that port"
                       : ": no bridge with that serial number is in that port");
  }

  FT_DEVICE_NODE node{};
  // The port path is preferred for the lookup when the open gave one; the serial number is used
  // only for opens by serial alone.
  const bool named = target.port != nullptr
                         ? driver.ListDevices(const_cast<char*>(target.port), &node,
                                              FT_LIST_NODE_BY_PORT_PATH) == FT_OK
                         : driver.ListDevices(const_cast<char*>(target.serial), &node,
                                              FT_LIST_NODE_BY_SERIAL) == FT_OK;
  // When the lookup fails, the line simply leaves the node out.
  if (named) line += " at " + Printable(node.node);
  switch (status) {
    case FT_DEVICE_ACCESS_DENIED:
      line += ": permission denied";
      // The group hint appears only when the node was found and its group is not empty.
      if (named && node.group[0] != '\0') {
        const std::string group = Printable(node.group);
        line += " (the port is for group " + group + ": add yourself to " + group +
                " and log in again)";
      }
      return line;
    case FT_DEVICE_IN_USE:
      return line + ": in use by another program";
    case FT_DEVICE_NOT_OPENED:
      return line + ": the port would not open";
    default:
      // Any other status is printed as its number, e.g. ": status 4".
      return line + ": status " + std::to_string(status);
  }
}

}  // namespace d2xx
