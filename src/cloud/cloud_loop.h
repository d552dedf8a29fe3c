// Keeps a cloud-host connection going for the life of the process, as LinkLife decides:
// wait (bounded) for the bus to accept the hello, then connect, and redial after every end
// with a fixed pause.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/async/one_time_signal.h"

namespace orvane {

// Returns once `stop` has been raised, after the current connection (if any) has ended.
boost::asio::awaitable<void> runCloudLoop(OneTimeSignal& stop, CloudLink& cloud,
                                          OneTimeSignal& helloReady);

}  // namespace orvane
