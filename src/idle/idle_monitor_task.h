// The task that tells the cloud host when the agent has had no active chain for a while.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "cloud/cloud_link.h"
#include "common/async/one_time_signal.h"
#include "config/config.h"
#include "idle/idle_monitor.h"

namespace orvane {

// Polls the bus's "chain.list" at the configured interval and sends one "instance.idle" per
// idle period once it has lasted the configured threshold; both are read afresh at each
// poll. Returns when `stop` is raised.
boost::asio::awaitable<void> runIdleMonitor(OneTimeSignal& stop, BusLink& bus, CloudLink& cloud,
                                            const ConfigStore& config, IdleTimings timings = {});

}  // namespace orvane
