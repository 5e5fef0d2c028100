// The process's resident memory, for benchmarks that report what a piece of work took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

/// kB of a line of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline std::int64_t StatusKb(const char* AKey) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::int64_t v = 0;
  const std::size_t n = std::strlen(AKey);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, AKey, n) == 0) v = std::atoll(line + n);
  std::fclose(f);
  return v;
}

/// Resets the peak resident size (VmHWM) to the current one.
inline void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace bench
