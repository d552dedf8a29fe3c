#include "kb/kb_tool_execution.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kb/kb_tool_methods.h"
#include "kb/tool_response.h"
#include "kb/tool_result.h"

namespace orvane {
namespace {

namespace asio = boost::asio;

// A download arrives whole, possibly many megabytes of base64: decoding and writing it must
// not hold up the event loop, so it is done on a worker thread.
asio::awaitable<nlohmann::json> saveOffLoop(const nlohmann::json& result,
                                            const std::optional<nlohmann::json>& args,
                                            const DownloadPlace& place) {
  static asio::thread_pool worker(1);
  co_return co_await asio::co_spawn(
      worker,
      [&]() -> asio::awaitable<nlohmann::json> {
        co_return saveDownloadedFile(result, args, place);
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, ExecutionRequest call,
                                    std::string requestId, KbSettings settings) {
  nlohmann::json result;
  const auto method = kbToolToMethod(call.Name);
  if (!method) {
    result = unknownToolFailure(call.Name);
  } else {
    result = co_await callHostKB(cloud, *method, call.Args, settings.callLimit);
    if (call.Name == "talvo_kb_download_file") {
      result = co_await saveOffLoop(result, call.Args, settings.downloads);
    }
  }
  (void)co_await writeToBus(bus, toolResponse(requestId, result));
}

}  // namespace orvane
