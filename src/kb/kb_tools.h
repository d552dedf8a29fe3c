// The thirteen knowledge-base tools: as the agent's language model sees them, and the
// cloud-host method behind each. The names, descriptions and parameters are the vocabulary
// the model chooses and fills calls from, so they are reproduced exactly and written in field
// order, never sorted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json/raw_json.h"

namespace orvane {

struct KbParam {
  std::string Name;
  std::string Type;  // "string", "integer", "boolean" or "array"
  std::string Description;
  bool Required = false;          // always written, also when false
  std::vector<std::string> Enum;  // left out of the JSON when empty
};

// Whether a tool's answer is a whole file that the connector saves for the agent.
enum class SavesDownload { no, yes };

// One tool: what the catalogue announces (Name, Description, Parameters, written in this
// order) and how a call of it is carried out (Method, Saves), never announced.
struct KbToolDef {
  std::string Name;
  std::string Description;
  std::vector<KbParam> Parameters;  // always written; [] when the tool takes none
  std::string Method;               // the cloud-host method that carries it out
  SavesDownload Saves = SavesDownload::no;
};

// Every tool, each declared once, in the order the catalogue announces them.
const std::vector<KbToolDef>& kbTools();

// The tool the agent calls by `name`; null for any other name.
const KbToolDef* findKbTool(std::string_view name);

// The catalogue as a JSON array: compact, members in field order.
std::string encodeToolCatalogue(const std::vector<KbToolDef>& tools);

// The params of the "tool.register" request: {"tools": [...]}.
RawJson toolRegistrationParams();

}  // namespace orvane
