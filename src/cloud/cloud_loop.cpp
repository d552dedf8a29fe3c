#include "cloud/cloud_loop.h"

#include "cloud/cloud_session.h"
#include "cloud/link_life.h"
#include "common/logger.h"

namespace orvane {

boost::asio::awaitable<void> runCloudLoop(OneTimeSignal& stop, CloudLink& cloud,
                                          OneTimeSignal& helloReady) {
  using Kind = LinkLife::Action::Kind;
  const LinkLife life(cloud.timings);
  LinkLife::Action action = life.start();
  Status ended;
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
      case Kind::readAddress: {
        const CloudAddress address = cloud.address();
        action = life.addressRead(!address.url.empty() && !address.token.empty());
        break;
      }
      case Kind::awaitConfig: {
        const bool stopped = co_await stop.waitFor(action.wait);
        action = life.configAwaited(stopped);
        break;
      }
      case Kind::dial:
        ended = co_await dialCloud(cloud, stop);
        action = life.connectionEnded(stop.raised());
        break;
      case Kind::pause: {
        const bool stopped = co_await stop.waitFor(action.wait);
        action = life.paused(stopped);
        break;
      }
      case Kind::stop:
        co_return;
    }
  }
}

}  // namespace orvane
