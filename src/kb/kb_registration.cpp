#include "kb/kb_registration.h"

#include <string>

#include "common/clock.h"
#include "common/logger.h"
#include "kb/kb_tool_catalogue.h"

namespace orvane {

boost::asio::awaitable<void> registerKbTools(BusLink& bus) {
  Envelope request;
  request.JSONRPC = "2.0";
  request.ID = "kbreg-" + std::to_string(unixNanos());
  request.Kind = kind::request;
  request.Method = "tool.register";
  request.Params = toolRegistrationParams();
  // Queued is not yet written: the outcome to report is the write's.
  Status written = co_await writeToBus(bus, request);
  if (written) written = co_await bus.out.flushed();
  if (!written) {
    log::warn("kb tool.register failed", {{"err", written.error().text()}});
    co_return;
  }
  log::info("kb tools registered", {{"count", kbToolDefinitions().size()}});
}

}  // namespace orvane
