// The WebSocket's dial: the road to the cloud host opened (see net/road.h: the first hop, the
// proxy's tunnel, TLS with the peer verified), then the upgrade with the "X-Host-Token" header,
// the whole of it within one time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_url.h"
#include "common/async/one_time_signal.h"
#include "common/error.h"
#include "net/dial_progress.h"
#include "net/road.h"

namespace orvane {

// Dials `url` along `road` and completes the WebSocket handshake, all within `limit`. Raising
// `abort` gives up a dial in progress; it must outlive the dial's watch, which ends in the
// loop's pass after the dial. `progress`, when set, hears of each step as it succeeds. A token
// that holds a control character is refused before anything is dialled.
boost::asio::awaitable<Result<std::shared_ptr<CloudConnection>>> dialCloudConnection(
    boost::asio::any_io_executor executor, const CloudUrl& url, const std::string& token,
    const Road& road, std::chrono::steady_clock::duration limit, OneTimeSignal& abort,
    const DialProgress& progress = {});

}  // namespace orvane
