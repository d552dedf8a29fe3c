/*
 * Carries one tool call to its reply: the name is turned into a method, the cloud host is asked,
 * and a download's result is replaced by what saving it returned. An unknown name skips the cloud
 * host but reaches the same reply.
 */
#include "kb/kb_tool_execution.h"

#include <functional>

#include "kb/kb_tool_methods.h"
#include "kb/tool_response.h"
#include "kb/tool_result.h"

namespace orvane {

boost::asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, WorkerThread& saves,
                                           ExecutionRequest call, std::string requestId,
                                           KbSettings settings) {
  nlohmann::json result;
  const auto method = kbToolToMethod(call.Name);
  if (!method) {
    result = unknownToolFailure(call.Name);
  } else {
    result = co_await callCloudKB(cloud, *method, call.Args, settings.callLimit);
    if (call.Name == "talvo_kb_download_file") {
      // The references hold because the coroutine's frame outlives the wait for the worker.
      std::function<nlohmann::json()> save = [&result, &call, &settings] {
        return saveDownloadedFile(result, call.Args, settings.downloads);
      };
      result = co_await saves.run(std::move(save));
    }
  }
  (void)co_await writeToBus(bus, toolResponse(requestId, result));
}

}  // namespace orvane
