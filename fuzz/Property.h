// A violated property, for the fuzz targets that need nothing of the
// program's run: said on standard error and aborted, so that libFuzzer
// keeps the input as a finding.
#ifndef QUORVIN_FUZZ_PROPERTY_H
#define QUORVIN_FUZZ_PROPERTY_H

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\n==== property violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

#endif
