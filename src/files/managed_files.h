// The files below the managed directories, as the cleanup sees and removes them. The
// directories live under "/tmp", where any local user may swap a directory for a symbolic
// link between our listing and our deletion; so every path is walked from the top one
// element at a time with O_NOFOLLOW, and a link anywhere on the way stops the walk instead
// of leading it elsewhere. A link inside a managed directory is itself a file here: listed
// with its own time and size, deleted as a link, never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "files/saved_files.h"

namespace orvane {

struct ManagedFile {
  std::string path;  // the member joined with the entry's path below it
  std::chrono::system_clock::time_point modTime;
  int64_t size = 0;
};

// Every entry that is not a directory below each of `members` (entries of each directory
// in byte order, depth first; a member that is not a directory is one entry). Whatever
// cannot be read is left out; a member listed twice under two texts is walked twice.
std::vector<ManagedFile> listManagedFiles(const std::vector<std::string>& members);

// The recorded files that are still as they were saved, in the record's order, leaving out
// those at a path in `listed` (a download into a managed directory is walked there already).
// The record of every other file is dropped: it is gone, or no longer the one we wrote. A file
// that could not be looked at (no descriptor left) keeps its record and is not listed.
struct SavedFileListing {
  ManagedFile file;
  FileStamp stamp;
};
std::vector<SavedFileListing> listSavedFiles(SavedFiles& saved,
                                             const std::vector<ManagedFile>& listed);

// Removes a recorded file, if the file at `path` is still the one that was saved.
bool removeSavedFile(const std::string& path, const FileStamp& stamp);

// Removes the single entry at `path` (a link itself, never its target; never a directory).
bool removeManagedFile(const std::string& path);

// Whether `path` still leads somewhere, following a link in its last element only.
bool managedFileStillThere(const std::string& path);

}  // namespace orvane
