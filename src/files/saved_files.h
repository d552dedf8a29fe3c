// The files the connector saved in directories it does not own. A knowledge-base download
// lands where the agent says, often among the agent's own files, so such a directory is not
// managed whole: each file saved there is recorded with the stamp it had when written, and
// the cleanup may delete it only while the file at that path is still that one (the same
// device and inode, the same size and modification time). A file the agent wrote, or put in
// place of ours, or changed since, is never a candidate.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modSeconds = 0;
  int64_t modNanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st);

class SavedFiles {
 public:
  struct Entry {
    std::string path;
    FileStamp stamp;
  };

  // The record is bounded: past the capacity the oldest entry is dropped, and its file then
  // stays on disk like any of the agent's own. Entries leave as their files are deleted or
  // found changed, so only more saves within a day than this ever reach the bound.
  static constexpr size_t kDefaultCapacity = 10'000;

  explicit SavedFiles(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // `path` is absolute and free of links, as the file was reached when it was written. A
  // path recorded again (a download written over an earlier one) takes the new stamp.
  void add(const std::string& path, const FileStamp& stamp);
  // Drops the entry of `path` unless it has been recorded anew since `stamp` was read.
  void forget(const std::string& path, const FileStamp& stamp);
  std::vector<Entry> entries() const;

 private:
  struct Recorded {
    FileStamp stamp;
    uint64_t order = 0;  // when it was recorded, to find the oldest
  };

  mutable std::mutex mu_;  // downloads record on their worker while the cleanup reads on its own
  size_t capacity_;
  uint64_t nextOrder_ = 0;
  std::map<std::string, Recorded, std::less<>> files_;
};

}  // namespace orvane
