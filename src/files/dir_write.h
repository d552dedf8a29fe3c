// Writing files into a directory that other local users may have prepared (it lives under
// /tmp): nothing is ever written through a symbolic link, and a file appears under its
// name only once it is whole.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/files/safe_file.h"

namespace orvane {

// Creates `path` and its missing parents with mode 0755 (before the process's umask).
// An existing directory is fine.
Status makeDirectories(const std::string& path);

// Writes the bytes `pieces` gives as the file `name` directly inside `dir`, replacing a
// regular file of that name. Refused, with nothing saved, when `dir` itself or the file `name`
// is a symbolic link, when `name` is not a plain element (a slash or a NUL byte in it), or when
// `name` is a directory. The bytes go to a fresh temporary file in `dir` first and are renamed
// into place once all are written, so a failed write (or a failed piece) never leaves a
// partial file under `name`.
Status writeFileInDir(const std::string& dir, const std::string& name, const BytePieces& pieces);

// The same for bytes in memory.
Status writeFileInDir(const std::string& dir, const std::string& name, std::string_view bytes);

}  // namespace orvane
