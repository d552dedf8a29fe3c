#include "routing/bridge.h"

#include "common/async/task.h"
#include "routing/cloud_request.h"

namespace orvane {

Bridge::Bridge(boost::asio::any_io_executor executor, BusOutput& out, Config initial)
    : executor(executor),
      config(std::move(initial)),
      bus(executor, out, ids),
      cloud(executor, ids, *this),
      helloReady(executor),
      streams(cloud),
      transmissions(executor, config, bus, cloud),
      fileDownloads(executor) {}

void Bridge::takeRequest(CloudRequest request) {
  relayCloudRequest(*this, std::move(request));
}

bool Bridge::requestsBlocked() const {
  return bus.out.full();
}

boost::asio::awaitable<void> Bridge::roomForRequests() {
  return bus.out.waitForRoom();
}

std::optional<CloudAddress> Bridge::address() const {
  const Config current = config.current();
  if (!current.cloudConfigured()) return std::nullopt;
  return CloudAddress{current.HostWSURL, current.HostToken, current.network()};
}

}  // namespace orvane
