#include "common/files/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "common/text/random_hex.h"

namespace orvane {
namespace {

Result<UniqueFd> openDirWith(int flags, int parent, const std::string& name,
                             std::string_view walked) {
  UniqueFd fd(::openat(parent, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Error::fromErrno("open", walked, errno);
  return fd;
}

std::string temporaryName(std::string_view prefix) {
  return std::string(prefix) + randomHex(16) + ".tmp";
}

// A fresh temporary file inside `dir`; O_EXCL, so nothing planted at the name is opened. A
// failure is one to save the file `shownPath`, and names it.
Result<UniqueFd> createTemporary(int dir, const std::string& shownPath, std::string_view prefix,
                                 std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = temporaryName(prefix);
    UniqueFd fd(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.ok()) return fd;
    if (errno != EEXIST) return Error::fromErrno("open", shownPath, errno);
  }
  return Error::fromErrno("open", shownPath, EEXIST);
}

// Writes every piece, and the file's status once they are in.
Status writePieces(int fd, const BytePieces& pieces, const std::string& shownPath,
                   struct stat* written) {
  while (true) {
    auto piece = pieces();
    if (!piece) return piece.error();
    if (piece->empty()) break;
    if (Status wrote = writeAll(fd, *piece, shownPath); !wrote) return wrote;
  }
  if (written != nullptr && ::fstat(fd, written) != 0) {
    return Error::fromErrno("write", shownPath, errno);
  }
  return {};
}

}  // namespace

Result<UniqueFd> openEachElement(UniqueFd start, std::string_view path, const OpenStep& step) {
  UniqueFd dir = std::move(start);
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      auto next = step(dir.get(), std::string(path.substr(pos, end - pos)), path.substr(0, end));
      if (!next) return next.error();
      dir = std::move(*next);
    }
    pos = end + 1;
  }
  return dir;
}

Result<UniqueFd> openDirNoFollow(int parent, const std::string& name, std::string_view walked) {
  return openDirWith(O_PATH, parent, name, walked);
}

Result<UniqueFd> openDirToList(int parent, const std::string& name, std::string_view walked) {
  return openDirWith(O_RDONLY, parent, name, walked);
}

Result<ParentDir> openParentNoFollow(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return Error::fromErrno("open", path, EINVAL);
  }
  const bool absolute = path.front() == '/';
  UniqueFd start(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start.ok()) return Error::fromErrno("open", absolute ? "/" : ".", errno);
  const size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return ParentDir{std::move(start), "."};
  const size_t cut = path.find_last_of('/', last);
  const size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
  auto dir = openEachElement(std::move(start), path.substr(0, nameStart), openDirNoFollow);
  if (!dir) return dir.error();
  return ParentDir{std::move(*dir), std::string(path.substr(nameStart, last + 1 - nameStart))};
}

Result<UniqueFd> openNoFollow(std::string_view path, int flags) {
  auto parent = openParentNoFollow(path);
  if (!parent) return parent.error();
  UniqueFd fd(::openat(parent->dir.get(), parent->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Error::fromErrno("open", path, errno);
  return fd;
}

Result<UniqueFd> createNoFollow(int dir, const std::string& name, int flags, mode_t mode,
                                const std::string& shownPath) {
  UniqueFd fd(::openat(dir, name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.ok()) return Error::fromErrno("open", shownPath, errno);
  return fd;
}

Status writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("write", shownPath, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status writeViaTempAndRename(int dir, const std::string& shownDir, const std::string& name,
                             const BytePieces& pieces, std::string_view tempPrefix,
                             struct stat* status) {
  const std::string path = shownDir + "/" + name;
  std::string temp;
  auto file = createTemporary(dir, path, tempPrefix, temp);
  if (!file) return file.error();
  Status written = writePieces(file->get(), pieces, path, status);
  if (written && file->close() != 0) written = Error::fromErrno("close", path, errno);
  // rename replaces whatever sits at the name without following it, so a link planted there
  // is replaced, never written through.
  if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    written = Error::fromErrno("rename", path, errno);
  }
  if (!written) ::unlinkat(dir, temp.c_str(), 0);
  return written;
}

Status writeViaTempAndRename(int dir, const std::string& shownDir, const std::string& name,
                             std::string_view bytes, std::string_view tempPrefix) {
  return writeViaTempAndRename(dir, shownDir, name, onePiece(bytes), tempPrefix);
}

BytePieces onePiece(std::string_view bytes) {
  return [bytes, given = false]() mutable -> Result<std::string_view> {
    if (given) return std::string_view();
    given = true;
    return bytes;
  };
}

Result<std::string> realPathOf(int fd, std::string_view shownPath) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return Error::fromErrno("resolve", shownPath, errno);
  if (static_cast<size_t>(n) == sizeof buf) {
    return Error::fromErrno("resolve", shownPath, ENAMETOOLONG);
  }
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace orvane
