// The connector's greeting to the plugin bus, sent once at start.
#pragma once

#include <string_view>

#include "bus/envelope.h"

namespace orvane {

inline constexpr std::string_view kHelloId = "hello-0";

Envelope helloRequest();

}  // namespace orvane
