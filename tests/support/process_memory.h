// What the kernel says of a child process's memory, for end-to-end tests that bound it.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvane::test {

// The highest resident set the process has had, in MiB; 0 when it cannot be read.
inline long peakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return 0;
}

}  // namespace orvane::test
