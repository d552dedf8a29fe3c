// orvane-cloud-connector: a plugin of the local agent host (its bus on our stdin/stdout)
// that joins the host to the cloud service over one WebSocket.
#include <csignal>
#include <cstdlib>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bus/byte_stream.h"
#include "bus/stdio_loop.h"
#include "cloud/bridge.h"
#include "cloud/host_loop.h"
#include "common/logger.h"
#include "common/one_time_signal.h"
#include "config/config.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;

[[noreturn]] void run() {
  // A bus that has gone away must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  initConfigFromEnvironment();

  asio::io_context loop(1);
  FdReader in(0, "/dev/stdin");
  FdWriter out(1, "/dev/stdout");
  Bridge bridge(loop.get_executor(), out);
  currentBridge.store(&bridge);
  OneTimeSignal stop(loop.get_executor());

  asio::co_spawn(loop, runHostLoop(stop, bridge), asio::detached);
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await runStdioLoop(bridge, in);
        stop.raise();
        loop.stop();
      },
      asio::detached);
  loop.run();
  // The other tasks end with the process, whatever they are doing; nothing of theirs is
  // torn down first.
  std::_Exit(0);
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    orvane::log::error("connector failed", {{"err", e.what()}});
  }
  std::_Exit(0);
}
