/*
 * Assembles the request as one JSON object, copying the arguments and the method, so the message
 * owns its content.
 */
#include "kb/kb_request.h"

namespace orvane {

nlohmann::json kbRequestMessage(const std::string& requestId, std::string_view method,
                                const std::optional<nlohmann::json>& args) {
  return {{"kind", "request"},
          {"request_id", requestId},
          {"method", method},
          {"params", args ? *args : nlohmann::json::object()}};
}

}  // namespace orvane
