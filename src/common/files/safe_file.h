// Reaching and writing files in directories that other local users may have prepared (they
// live under /tmp): any of them may swap a directory for a symbolic link between our check
// and our use. So a path is opened one element at a time, each relative to the directory
// opened before it, a file is created only with O_NOFOLLOW, and a file replaced is written
// under a temporary name first and renamed into place once whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/files/unique_fd.h"

namespace orvane {

// The last element of a path and the open directory that holds it.
struct ParentDir {
  UniqueFd dir;
  std::string name;
};

// Opens one element, `name`, inside the open directory `parent`; `walked` is the path up to
// and including that element, to name it in errors.
using OpenStep =
    std::function<Result<UniqueFd>(int parent, const std::string& name, std::string_view walked)>;

// Opens each element of `path` (empty elements left out) inside the one opened before it,
// starting at `start`; the descriptor of the last, or `start` itself when there is none.
Result<UniqueFd> openEachElement(UniqueFd start, std::string_view path, const OpenStep& step);

// The directory `name` inside `parent`, refused when it is a link. Opened with O_PATH: like
// the kernel's own lookup it needs only search permission, and it is only a place to go on
// from. Errors carry the errno as their code.
Result<UniqueFd> openDirNoFollow(int parent, const std::string& name, std::string_view walked);

// The same, open for reading its entries.
Result<UniqueFd> openDirToList(int parent, const std::string& name, std::string_view walked);

// Walks every element of `path` but the last without following a link, from "/" or, for a
// relative path, the working directory. "/" itself gives "/" and ".". EINVAL for an empty path
// or one with a NUL byte; otherwise the errno of the element that could not be opened (ELOOP
// or ENOTDIR where a link stood).
Result<ParentDir> openParentNoFollow(std::string_view path);

// Opens the whole of `path` with `flags`, following no link in any element.
Result<UniqueFd> openNoFollow(std::string_view path, int flags);

// Creates, or opens when it exists, `name` inside `dir` with `flags`; a link at that name is
// refused, never followed. The error reads "open <shownPath>: <reason>".
Result<UniqueFd> createNoFollow(int dir, const std::string& name, int flags, mode_t mode,
                                const std::string& shownPath);

// Writes all of `bytes`; the error reads "write <shownPath>: <reason>".
Status writeAll(int fd, std::string_view bytes, const std::string& shownPath);

// The bytes of a file handed over in pieces, so that a file of hundreds of megabytes is never
// held whole: each call gives the next piece (valid until the next call), empty at the end, or
// a failure, which ends the writing with that failure as it came.
using BytePieces = std::function<Result<std::string_view>()>;

// Writes the bytes `pieces` gives under a fresh name "<tempPrefix><16 hex digits>.tmp" inside
// `dir` and renames it to `name` once they are all written, so that `name` holds either what
// was there or all of the bytes, and a link at `name` is replaced rather than written through.
// Errors name the file "<shownDir>/<name>"; the temporary file is removed when anything fails.
// `written`, when given, gets the file's status as the writing left it.
Status writeViaTempAndRename(int dir, const std::string& shownDir, const std::string& name,
                             const BytePieces& pieces, std::string_view tempPrefix,
                             struct stat* written = nullptr);

// The same for bytes in memory.
Status writeViaTempAndRename(int dir, const std::string& shownDir, const std::string& name,
                             std::string_view bytes, std::string_view tempPrefix);

// Pieces of one piece: `bytes`.
BytePieces onePiece(std::string_view bytes);

// Where an open descriptor is, every link resolved, as the kernel saw it when it was opened.
// The error reads "resolve <shownPath>: <reason>".
Result<std::string> realPathOf(int fd, std::string_view shownPath);

}  // namespace orvane
