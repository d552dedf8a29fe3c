// The first JSON value of a text, whatever follows it: the plain reading that tests and fuzz
// targets hold the connector's own readers of peers' messages against.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json/json_text.h"

namespace orvane::json {

inline Result<nlohmann::json> parseFirstValue(std::string_view text) {
  auto span = scanValue(text);
  if (!span) return span.error();
  return parseScanned(text, *span);
}

}  // namespace orvane::json
