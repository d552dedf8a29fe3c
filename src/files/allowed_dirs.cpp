#include "files/allowed_dirs.h"

#include <climits>
#include <cstdlib>

#include "common/text/path_text.h"

namespace orvane {
namespace {

constexpr std::string_view kFixedRoots[] = {"/tmp", "/var/lib/orvane", "/app"};

// The byte after the root must be a slash, which keeps siblings out: "/tmp/a" has one at index 4,
// "/tmpfoo" has 'f' there and fails.
bool isAtOrBelow(std::string_view path, std::string_view root) {
  return path == root ||
         (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// HOME as it is now, cleaned; empty when unset or empty.
std::string homeRoot() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return cleanPath(home);
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // A relative root is refused first, since realpath would resolve it against the working
  // directory.
  if (path.empty() || path.front() != '/' || ::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

}  // namespace

bool isUnderAllowedDirs(std::string_view path) {
  for (std::string_view root : kFixedRoots) {
    if (isAtOrBelow(path, root)) return true;
  }
  const std::string home = homeRoot();
  return !home.empty() && isAtOrBelow(path, home);
}

bool isUnderResolvedAllowedDirs(std::string_view resolvedPath) {
  std::vector<std::string> roots(std::begin(kFixedRoots), std::end(kFixedRoots));
  // May add an empty string; resolved() turns that into an empty result, which the loop skips.
  roots.push_back(homeRoot());
  for (const std::string& root : roots) {
    const std::string real = resolved(root);
    if (!real.empty() && isAtOrBelow(resolvedPath, real)) return true;
  }
  return false;
}

}  // namespace orvane
