// The operator's look at a running connector, on SIGUSR1: one INFO record "status" with how the
// cloud link stands and since when (connected through which proxy and address, or how many
// dials have failed since it was last up, and why the last one ended), what waits toward each
// peer, and how long the connector has run. It tells no secret: the cloud host is named as
// every record names it, a proxy by its host and port.
#pragma once

#include <chrono>

#include "routing/bridge.h"

namespace orvane {

void logStatus(const Bridge& bridge, std::chrono::steady_clock::time_point started);

}  // namespace orvane
