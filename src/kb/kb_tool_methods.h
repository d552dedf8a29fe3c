// Which cloud-host method carries out each knowledge-base tool.
#pragma once

#include <optional>
#include <string_view>

namespace orvane {

// The method for one of the thirteen catalogue tools; nothing for any other name.
std::optional<std::string_view> kbToolToMethod(std::string_view name);

}  // namespace orvane
