/*
 * Appends each received frame to an open file as one escaped line; Open swaps in a new file, Write
 * does nothing until one is open, and the destructor closes it.
 */
#include "d2xx/sim/Transcript.h"

namespace sim {
namespace {

std::string EscapeFrame(const std::string& frame) {
  std::string out;
  // Bytes are read as unsigned, so bytes 0x80 and above take the \xHH branch: byte 0xC3 becomes
  // "\xC3".
  for (unsigned char c : frame) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

TranscriptFile::~TranscriptFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TranscriptFile::Open(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  // The old file is closed only after the new one opens, so a failed Open keeps writing to the
  // previous file.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  return true;
}

void TranscriptFile::Write(uint64_t ms, const std::string& frame) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%llu %s\n", static_cast<unsigned long long>(ms), EscapeFrame(frame).c_str());
  std::fflush(file_);
}

}  // namespace sim
