// The directories whose files the cloud host may fetch: /tmp, /var/lib/orvane, /app and
// the home directory named by HOME at the moment of the check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// True when the cleaned absolute `path` equals a root or lies below it. Byte-wise, by the
// text alone: links are not looked at.
bool isUnderAllowedDirs(std::string_view path);

// The same test for a path whose links are all resolved, against the roots with their
// links resolved; roots that do not exist allow nothing.
bool isUnderResolvedAllowedDirs(std::string_view resolvedPath);

}  // namespace orvane
