// Keeps a cloud-host connection going for the life of the process: wait (bounded) for the
// bus to accept the hello, then connect, and redial after every end with a fixed pause.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/one_time_signal.h"

namespace orvane {

// Waits until the bus has accepted the hello (`helloReady`) or the hello wait has run out.
boost::asio::awaitable<void> waitHelloReady(CloudLink& cloud, OneTimeSignal& helloReady);

// Returns once `stop` has been raised, after the current connection (if any) has ended.
boost::asio::awaitable<void> runCloudLoop(OneTimeSignal& stop, CloudLink& cloud,
                                          OneTimeSignal& helloReady);

}  // namespace orvane
