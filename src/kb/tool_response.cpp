/*
 * Encodes the finished envelope to measure it, since the limit covers more than the result, and
 * answers an oversized one with a failure under the same id.
 */
#include "kb/tool_response.h"

#include "bus/frame.h"
#include "kb/tool_result.h"

namespace orvane {

Envelope toolResponse(const std::string& requestId, const nlohmann::json& result) {
  Envelope response = newResponse(requestId, result);
  const size_t size = encodeEnvelope(response).size();
  if (size <= kMaxFrameSize) return response;
  return newResponse(
      requestId,
      toolFailure("tool result too large for the bus: " + std::to_string(size) + " bytes"));
}

}  // namespace orvane
