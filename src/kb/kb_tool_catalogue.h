// The thirteen knowledge-base tools as the agent's language model sees them. The names,
// descriptions and parameters are the vocabulary the model chooses and fills calls from, so
// they are reproduced exactly and written in field order, never sorted.
#pragma once

#include <string>
#include <vector>

#include "common/raw_json.h"

namespace orvane {

struct KbParam {
  std::string Name;
  std::string Type;  // "string", "integer", "boolean" or "array"
  std::string Description;
  bool Required = false;          // always written, also when false
  std::vector<std::string> Enum;  // left out of the JSON when empty
};

struct KbToolDef {
  std::string Name;
  std::string Description;
  std::vector<KbParam> Parameters;  // always written; [] when the tool takes none
};

// The catalogue in the order it is announced, built afresh on every call.
std::vector<KbToolDef> kbToolDefinitions();

// The catalogue as a JSON array: compact, members in field order.
std::string encodeToolCatalogue(const std::vector<KbToolDef>& tools);

// The params of the "tool.register" request: {"tools": [...]}.
RawJson toolRegistrationParams();

}  // namespace orvane
