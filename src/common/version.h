// The connector's one version, set by the build, so that the bus, the cloud host and the
// HTTP User-Agent are all told the same.
#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::string_view kVersion = ORVANE_VERSION;

}  // namespace orvane
