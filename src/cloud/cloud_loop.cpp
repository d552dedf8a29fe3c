#include "cloud/cloud_loop.h"

#include "cloud/cloud_session.h"
#include "common/logger.h"

namespace orvane {

boost::asio::awaitable<void> waitHelloReady(CloudLink& cloud, OneTimeSignal& helloReady) {
  const bool accepted = co_await helloReady.waitFor(cloud.timings.helloWait);
  if (!accepted) log::warn("hello handshake wait timeout, proceeding anyway");
}

boost::asio::awaitable<void> runCloudLoop(OneTimeSignal& stop, CloudLink& cloud,
                                          OneTimeSignal& helloReady) {
  co_await waitHelloReady(cloud, helloReady);
  while (!stop.raised()) {
    const CloudAddress address = cloud.address();
    if (address.url.empty() || address.token.empty()) {
      // Not configured yet: look again later, silently.
      co_await stop.waitFor(cloud.timings.configPoll);
      continue;
    }
    const Error ended = co_await dialCloud(cloud, stop);
    if (stop.raised()) co_return;
    log::warn("host ws disconnected, reconnecting immediately", {{"err", ended.text()}});
    const bool stopped = co_await stop.waitFor(cloud.timings.redialPause);
    if (stopped) co_return;
  }
}

}  // namespace orvane
