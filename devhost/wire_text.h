// How a message on either wire reads in the developer host's transcript: which way it went,
// a label (envelope kind and method, or cloud message kind with its method or topic) and a
// one-line summary of its payload. Secrets are masked before anything is shown or recorded.
// Pure functions, so the format can be checked without a connector.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::devhost {

// The three links of the connector that the developer host plays the far end of.
enum class Link { bus, cloud, upload };
// Seen from the connector: into it or out of it.
enum class Direction { toConnector, fromConnector };

const char* linkName(Link link);
// "bus → conn", "conn → cloud", ...
std::string routeText(Link link, Direction direction);

// A copy with the value of every member named "token", "host_token", "password" or
// "upload_password", at any depth, replaced by "***".
nlohmann::json maskSecrets(nlohmann::json value);

// "REQUEST tool.execute #t1", "event brain.stream", "response #kb-17...", ...
std::string labelOf(Link link, const nlohmann::json& message);

// The payload that matters, compact, secrets masked, base64 texts shown by their length,
// and cut to `width` characters (an ellipsis marks the cut).
std::string summaryOf(Link link, const nlohmann::json& message, size_t width = 96);

// `text` followed by blanks up to `width` columns (a UTF-8 sequence is one column).
std::string padToColumns(std::string text, size_t width);

// Text cut to `width` characters, counting UTF-8 sequences as one, with "…" at the cut.
std::string clip(std::string_view text, size_t width);

}  // namespace orvane::devhost
