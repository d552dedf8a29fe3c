#include "kb/kb_call.h"

#include <functional>
#include <string>

#include "kb/kb_call_result.h"
#include "kb/kb_tools.h"

namespace orvane {
namespace {

// The cloud host's answer to one tool, as the tool result: a tree of the answer's own, whose
// long base64 texts may still lie in the message it came in.
boost::asio::awaitable<json::LiftedValue> callTool(CloudLink& cloud, const KbToolDef& tool,
                                                   const std::optional<nlohmann::json>& args,
                                                   std::chrono::steady_clock::duration limit) {
  // The agent's arguments go as they came, an empty object when there are none. Made before
  // the await: GCC 12 destroys a temporary of a conditional inside a co_await twice.
  const nlohmann::json params = args ? *args : nlohmann::json::object();
  Result<json::LiftedValue> response = co_await cloud.call("kb-", tool.Method, params, limit);
  if (!response) co_return json::LiftedValue{linkFailure(response.error()), nullptr};
  co_return json::LiftedValue{toolResultFromResponse(response->tree), std::move(response->lifted)};
}

}  // namespace

boost::asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, WorkerThread& saves,
                                           ExecutionRequest call, std::string requestId,
                                           KbSettings settings) {
  json::LiftedValue result;
  const KbToolDef* tool = findKbTool(call.Name);
  if (tool == nullptr) {
    result.tree = unknownToolFailure(call.Name);
  } else {
    result = co_await callTool(cloud, *tool, call.Args, settings.callLimit);
    if (tool->Saves == SavesDownload::yes) {
      std::function<nlohmann::json()> save = [&result, &call, &settings] {
        return saveDownloadedFile(result.tree, call.Args, settings.downloads, result.lifted.get());
      };
      result.tree = co_await saves.run(std::move(save));
    }
  }
  // A result that a file's text may still be part of (one passed through unchanged) is
  // written out on the worker too: it may be hundreds of megabytes. The message it holds is
  // let go there as well, rather than on the loop.
  Envelope response;
  if (result.lifted) {
    std::function<Envelope()> write = [&result, &requestId] {
      const json::LiftedValue held = std::move(result);
      return toolResponse(requestId, RawJson::of(held));
    };
    response = co_await saves.run(std::move(write));
  } else {
    response = toolResponse(requestId, result.tree);
  }
  (void)co_await bus.queue(std::move(response));
}

}  // namespace orvane
