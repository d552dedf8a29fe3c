#include "routing/bridge.h"

#include "common/task.h"
#include "routing/cloud_request.h"

namespace orvane {

Bridge::Bridge(boost::asio::any_io_executor executor, BusOutput& out, Config initial)
    : executor(executor),
      config(std::move(initial)),
      bus(executor, out, ids),
      cloud(executor, ids),
      helloReady(executor),
      streams(cloud),
      transmissions(executor, config, bus, cloud),
      fileDownloads(executor) {
  cloud.onRequest = [this](CloudRequest request) { relayCloudRequest(*this, std::move(request)); };
  cloud.requestsBlocked = [this] { return bus.out.full(); };
  cloud.roomForRequests = [this] { return bus.out.waitForRoom(); };
  cloud.address = [this]() -> std::optional<CloudAddress> {
    const Config current = config.current();
    if (!current.cloudConfigured()) return std::nullopt;
    return CloudAddress{current.HostWSURL, current.HostToken, current.network()};
  };
}

}  // namespace orvane
