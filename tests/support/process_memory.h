// What the kernel says of a child process's memory, for end-to-end tests that bound it.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvane::test {

// A line of /proc/<pid>/status in MiB ("VmHWM:", "VmRSS:"); 0 when it cannot be read.
inline long statusMiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size()) / 1024;
  }
  return 0;
}

// The highest resident set the process has had, in MiB.
inline long peakResidentMiB(pid_t pid) { return statusMiB(pid, "VmHWM:"); }

// The resident set now, in MiB.
inline long residentMiB(pid_t pid) { return statusMiB(pid, "VmRSS:"); }

// ThreadSanitizer keeps shadow memory in proportion to the memory the program touches: a
// bound on growth stretches with it.
#ifndef ORVANE_TEST_MEMORY_SCALE
#define ORVANE_TEST_MEMORY_SCALE 1
#endif
inline constexpr long kMemoryScale = ORVANE_TEST_MEMORY_SCALE;

}  // namespace orvane::test
