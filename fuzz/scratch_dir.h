// A directory of the fuzz target's own for the files a decoder writes or reads, by default in
// memory where the machine offers that (/dev/shm), since a target touches it on every input.
// It goes, with all that is left in it, when the target ends normally.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace orvane::fuzz {

inline std::vector<std::string>& scratchDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

inline void removeScratchDirs() {
  std::error_code ignored;
  for (const std::string& dir : scratchDirs()) std::filesystem::remove_all(dir, ignored);
}

inline std::string makeScratchDir(const std::string& name, std::string base = "/dev/shm") {
  if (::access(base.c_str(), W_OK) != 0) base = std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/orvane-" + name + "-XXXXXX";
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  if (scratchDirs().empty()) std::atexit(removeScratchDirs);
  scratchDirs().push_back(pattern);
  return pattern;
}

}  // namespace orvane::fuzz
