// Path handling on the text alone, without asking the file system.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The shortest equivalent path: repeated separators joined, "." elements dropped, ".." elements
// resolved against the element before them ("/.." stays "/"), no trailing separator;
// "." for an empty path.
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with one separator, cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace orvane
