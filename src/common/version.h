// The build's version, set by CMake: the HTTP User-Agent and the log name it. The versions
// in the greetings to the bus and the cloud host are fixed texts of their own that those
// peers have always been sent; they do not follow this one.
#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::string_view kVersion = ORVANE_VERSION;

}  // namespace orvane
