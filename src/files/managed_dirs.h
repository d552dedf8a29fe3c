// The directories whose files the cleanup expires and caps. Every file below a member is
// subject to deletion, so only directories that the connector itself fills are registered.
// Members are kept exactly as given (no cleaning: "/tmp/x" and "/tmp/x/" are two members)
// and are never removed.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ManagedDirs {
 public:
  // An empty text is ignored; a member registered again changes nothing.
  void add(std::string_view dir);
  std::vector<std::string> members() const;

 private:
  mutable std::mutex mu_;  // downloads register from other tasks while the cleanup reads
  std::set<std::string, std::less<>> dirs_;
};

// The directories filled from start-up on: "/tmp/uploads", then "/tmp/kb_downloads".
void registerStandardManagedDirs(ManagedDirs& dirs);

}  // namespace orvane
