#include "kb/kb_call.h"

#include <functional>
#include <string>

#include "kb/kb_call_result.h"
#include "kb/kb_tools.h"

namespace orvane {
namespace {

// The cloud host's answer to one tool, as the tool result.
boost::asio::awaitable<nlohmann::json> callTool(CloudLink& cloud, const KbToolDef& tool,
                                                const std::optional<nlohmann::json>& args,
                                                std::chrono::steady_clock::duration limit) {
  // The agent's arguments go as they came, an empty object when there are none. Made before
  // the await: GCC 12 destroys a temporary of a conditional inside a co_await twice.
  const nlohmann::json params = args ? *args : nlohmann::json::object();
  Result<nlohmann::json> response = co_await cloud.call("kb-", tool.Method, params, limit);
  if (!response) co_return linkFailure(response.error());
  co_return toolResultFromResponse(*response);
}

}  // namespace

boost::asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, WorkerThread& saves,
                                           ExecutionRequest call, std::string requestId,
                                           KbSettings settings) {
  nlohmann::json result;
  const KbToolDef* tool = findKbTool(call.Name);
  if (tool == nullptr) {
    result = unknownToolFailure(call.Name);
  } else {
    result = co_await callTool(cloud, *tool, call.Args, settings.callLimit);
    if (tool->Saves == SavesDownload::yes) {
      std::function<nlohmann::json()> save = [&result, &call, &settings] {
        return saveDownloadedFile(result, call.Args, settings.downloads);
      };
      result = co_await saves.run(std::move(save));
    }
  }
  (void)co_await bus.queue(toolResponse(requestId, result));
}

}  // namespace orvane
