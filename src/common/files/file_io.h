// Whole-file reads, with error texts that name the operation, the path and the reason
// ("open /x: no such file or directory").
#pragma once

#include <string>

#include "common/error.h"

namespace orvane {

Result<std::string> readWholeFile(const std::string& path);

// Reads what is left of an open file; `path` only names it in errors.
Result<std::string> readOpenFile(int fd, const std::string& path);

}  // namespace orvane
