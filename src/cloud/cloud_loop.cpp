#include "cloud/cloud_loop.h"

#include "cloud/cloud_session.h"
#include "cloud/link_life.h"
#include "common/log/logger.h"

#include <optional>

namespace orvane {

boost::asio::awaitable<void> runCloudLoop(OneTimeSignal& stop, CloudLink& cloud,
                                          OneTimeSignal& helloReady) {
  using Kind = LinkLife::Action::Kind;
  const LinkLife life(cloud.timings);
  LinkLife::Action action = life.start();
  Status ended;
  std::optional<CloudAddress> address;
  while (true) {
    if (action.warnHelloTimeout) log::warn("hello handshake wait timeout, proceeding anyway");
    if (action.warnDisconnected) {
      log::warn("host ws disconnected, reconnecting immediately", {{"err", ended.error().text()}});
    }
    switch (action.kind) {
      case Kind::awaitHello: {
        const bool accepted = co_await helloReady.waitFor(action.wait);
        action = life.helloAwaited(accepted, stop.raised());
        break;
      }
      case Kind::readAddress:
        address = cloud.peer().address();
        if (!address) cloud.status.enter(LinkStatus::State::awaitingConfig);
        action = life.addressRead(address.has_value());
        break;
      case Kind::awaitConfig: {
        const bool stopped = co_await stop.waitFor(action.wait);
        action = life.configAwaited(stopped);
        break;
      }
      case Kind::dial:
        if (cloud.status.state != LinkStatus::State::redialling) {
          cloud.status.enter(LinkStatus::State::dialling);
        }
        ended = co_await runCloudConnection(cloud, *address, stop);
        cloud.status.ended(ended.error().text());
        action = life.connectionEnded(stop.raised());
        break;
      case Kind::pause: {
        const bool stopped = co_await stop.waitFor(action.wait);
        action = life.paused(stopped);
        break;
      }
      case Kind::stop:
        cloud.status.enter(LinkStatus::State::stopped);
        co_return;
    }
  }
}

}  // namespace orvane
