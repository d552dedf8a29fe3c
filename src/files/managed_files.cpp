#include "files/managed_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

#include "common/files/safe_file.h"

namespace orvane {
namespace {

// Times beyond what the clock can hold (about 292 years either side of 1970) are held at
// its ends rather than overflowing.
std::chrono::system_clock::time_point modTimeOf(const struct stat& st) {
  using namespace std::chrono;
  using Clock = system_clock;
  // The spare second leaves room for the nanoseconds added below. With a nanosecond clock the
  // maximum is 9223372036.85 s, so the limit is 9223372035, and even with 999999999 ns on top the
  // sum still fits.
  constexpr auto kMaxSeconds = duration_cast<seconds>(Clock::duration::max()).count() - 1;
  if (st.st_mtim.tv_sec > kMaxSeconds) return Clock::time_point::max();
  if (st.st_mtim.tv_sec < -kMaxSeconds) return Clock::time_point::min();
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

ManagedFile managedFile(std::string path, const struct stat& st) {
  return {std::move(path), modTimeOf(st), static_cast<int64_t>(st.st_size)};
}

// The names in a directory, "." and ".." left out, in byte order.
std::vector<std::string> entryNames(int dirFd) {
  std::vector<std::string> names;
  // The stream takes over the descriptor it is given, so it gets a duplicate and the caller's
  // dirFd stays open for fstatat and nested opens. Both share one read position, so a second
  // listing through the same dirFd would start where this one ended.
  UniqueFd own(::dup(dirFd));
  if (!own.ok()) return names;
  DIR* stream = ::fdopendir(own.get());
  if (stream == nullptr) return names;
  own.release();  // closedir closes the descriptor it was given
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  // readdir promises no order; sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Avoids a doubled slash: "/tmp/x/" and "/tmp/x" both give "/tmp/x/a" for the name "a".
std::string childPath(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

void walkDir(int dirFd, const std::string& dirPath, std::vector<ManagedFile>& out) {
  // The names are read in full and the stream closed before descending, so recursion holds one
  // open descriptor per level, not two.
  for (const std::string& name : entryNames(dirFd)) {
    const std::string path = childPath(dirPath, name);
    struct stat st;
    // An entry that vanished after its name was read is skipped, and the walk goes on.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(managedFile(path, st));
      continue;
    }
    // Swapped for a link since the status was read: not opened, so not followed.
    const auto sub = openDirToList(dirFd, name, path);
    if (sub) walkDir(sub->get(), path, out);
  }
}

void walkMember(const std::string& member, std::vector<ManagedFile>& out) {
  auto parent = openParentNoFollow(member);
  if (!parent) return;
  struct stat st;
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(managedFile(member, st));
    return;
  }
  const auto dir = openDirToList(parent->dir.get(), parent->name, member);
  if (dir) walkDir(dir->get(), member, out);
}

// Whether a look at a saved file that failed with `err` found it gone, or its way swapped for a
// link. Any other failure (no descriptor left, say) tells nothing of the file: it keeps its
// record for the next check, or it would stay on disk for good, unknown as ours.
bool showsTheFileGone(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

bool isSavedFile(const struct stat& st, const FileStamp& stamp) {
  return S_ISREG(st.st_mode) && stampOf(st) == stamp;
}

}  // namespace

std::vector<SavedFileListing> listSavedFiles(SavedFiles& saved,
                                             const std::vector<ManagedFile>& listed) {
  std::set<std::string_view> walked;
  for (const auto& file : listed) walked.insert(file.path);
  std::vector<SavedFileListing> files;
  for (const auto& entry : saved.entries()) {
    if (walked.count(entry.path) != 0) continue;
    auto parent = openParentNoFollow(entry.path);
    if (!parent) {
      if (showsTheFileGone(parent.error().code().value())) saved.forget(entry.path, entry.stamp);
      continue;
    }
    struct stat st;
    if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (showsTheFileGone(errno)) saved.forget(entry.path, entry.stamp);
    } else if (isSavedFile(st, entry.stamp)) {
      files.push_back({managedFile(entry.path, st), entry.stamp});
    } else {
      saved.forget(entry.path, entry.stamp);
    }
  }
  return files;
}

bool removeSavedFile(const std::string& path, const FileStamp& stamp) {
  auto parent = openParentNoFollow(path);
  struct stat st;
  // Checked once more just before the deletion, on the directory the deletion goes through.
  return parent &&
         ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         isSavedFile(st, stamp) && ::unlinkat(parent->dir.get(), parent->name.c_str(), 0) == 0;
}

std::vector<ManagedFile> listManagedFiles(const std::vector<std::string>& members) {
  std::vector<ManagedFile> files;
  for (const auto& member : members) walkMember(member, files);
  return files;
}

bool removeManagedFile(const std::string& path) {
  auto parent = openParentNoFollow(path);
  // Without AT_REMOVEDIR a directory is never removed.
  return parent && ::unlinkat(parent->dir.get(), parent->name.c_str(), 0) == 0;
}

bool managedFileStillThere(const std::string& path) {
  auto parent = openParentNoFollow(path);
  struct stat st;
  // With flag 0 a final link is followed, so a dangling link counts as no longer there.
  return parent && ::fstatat(parent->dir.get(), parent->name.c_str(), &st, 0) == 0;
}

}  // namespace orvane
