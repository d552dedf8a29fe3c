#include "kb/kb_registration.h"

#include <string>

#include "common/log/logger.h"
#include "kb/kb_tools.h"

namespace orvane {

boost::asio::awaitable<void> registerKbTools(BusLink& bus) {
  // Queued is not yet written: the outcome to report is the write's.
  const Status written = co_await bus.send(
      newRequest(bus.ids.next("kbreg-"), "tool.register", toolRegistrationParams()));
  if (!written) {
    log::warn("kb tool.register failed", {{"err", written.error().text()}});
    co_return;
  }
  log::info("kb tools registered", {{"count", kbTools().size()}});
}

}  // namespace orvane
