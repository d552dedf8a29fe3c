#include "routing/shutdown.h"

#include "cloud/cloud_connection.h"

namespace orvane {

boost::asio::awaitable<void> shutDown(Bridge& bridge, OneTimeSignal& stop,
                                      std::chrono::steady_clock::duration limit) {
  stop.raise();                 // no redial, no idle poll, no cleanup
  bridge.cloud.onRequest = {};  // requests that still arrive are left unanswered
  if (auto connection = bridge.cloud.wsConn) co_await connection->shutdown(limit);
}

}  // namespace orvane
