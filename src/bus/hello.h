// The connector's greeting to the plugin bus, sent once at start.
#pragma once

#include <string_view>

#include "common/json/raw_json.h"

namespace orvane {

// The hello's fixed id, by which the bus has always known it.
inline constexpr std::string_view kHelloId = "hello-0";

// The hello's params: who we are and what we want.
RawJson helloParams();

}  // namespace orvane
