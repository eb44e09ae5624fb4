// The simulated module's transcript file: every frame it receives, one line
// each, as "<ms since the open> <frame>", flushed at once so that a reader
// (tail -f, a test) sees it as it comes.
#ifndef QUORVIN_D2XX_SIM_TRANSCRIPT_H
#define QUORVIN_D2XX_SIM_TRANSCRIPT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class TranscriptFile {
 public:
  TranscriptFile() = default;
  ~TranscriptFile();
  TranscriptFile(const TranscriptFile&) = delete;
  TranscriptFile& operator=(const TranscriptFile&) = delete;

  // Appends to the file at `path` from now on, in place of any file before.
  // False, with errno set, when it cannot be opened.
  bool Open(const std::string& path);
  // One line for `frame`: a carriage return written as \r, other control
  // bytes as \xHH, a backslash as \\. Nothing when no file is open.
  void Write(uint64_t ms, const std::string& frame);

 private:
  FILE* file_ = nullptr;
};

}  // namespace sim

#endif
