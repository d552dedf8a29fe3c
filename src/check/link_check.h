// The operator's link check (--check): the configuration read as the connector reads it at
// start (the environment, then "config.json" in the working directory when there is one), the
// proxy that applies and why, one dial of the cloud host with the connector's own dial (the
// CONNECT through the proxy a step of its own), "register" sent, and a few seconds to see
// whether the cloud host keeps the link or ends it; then, when the upload service's URL is
// known, the same road to it up to its verified TLS, with nothing sent. One line per step,
// and the reason of each failure; neither the token nor a proxy's credentials are shown.
#pragma once

#include <chrono>
#include <ostream>

#include "cloud/cloud_link.h"

namespace orvane {

struct LinkCheckTimings {
  std::chrono::steady_clock::duration handshakeLimit = CloudTimings{}.handshakeLimit;
  // A cloud host that refuses the token of "register" ends the link within moments of reading
  // it; one that keeps it this long has accepted the connector.
  std::chrono::steady_clock::duration holdFor = std::chrono::seconds(3);
  // For the close frame to go out and the cloud host's answer to come back.
  std::chrono::steady_clock::duration closeLimit = std::chrono::seconds(1);
};

// Runs the check, writing its report to `out`; returns the exit status: 0 when the link came
// up, 1 otherwise.
int runLinkCheck(std::ostream& out, const LinkCheckTimings& timings = {});

}  // namespace orvane
