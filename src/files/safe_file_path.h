// The checks a path from the cloud host must pass before its file is read, and the read
// itself, which opens exactly what was checked.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/files/unique_fd.h"

namespace orvane {

// The cleaned absolute path of a regular file under an allowed directory, or the error
// that answers the cloud host: "file_path required", "invalid file_path", "file not in
// allowed dirs", the lstat error, "symlink not allowed", "not a regular file". A link among
// the earlier elements is followed, but the file it leads to must lie under an allowed
// directory too.
Result<std::string> safeFilePath(std::string_view requested);

// Opens the file at a path that safeFilePath accepted, for reading. The path is resolved again
// and opened one element at a time without following any link, so a link swapped in after
// the check makes the open fail instead of leading elsewhere. Errors name the operation, the
// path and the reason.
Result<UniqueFd> openAllowedFile(const std::string& path);

// The same, read whole.
Result<std::string> readAllowedFile(const std::string& path);

}  // namespace orvane
