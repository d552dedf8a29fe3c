// Lexical handling of slash-separated paths, as the peers' texts are read: nothing here
// touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The shortest equivalent path: repeated slashes collapse, "." elements go, ".." removes
// the element before it (never climbing above the root), no trailing slash. "" gives ".".
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with one separator, cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

// The last element, trailing slashes ignored: "a/b/" gives "b", "" gives ".", a text made
// only of slashes gives "/".
std::string lastPathElement(std::string_view path);

}  // namespace orvane
