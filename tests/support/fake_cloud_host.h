// The tests' name for the developer host's cloud-host peer: one WebSocket fake for both.
#pragma once

#include "devhost/peers/cloud_host.h"

namespace orvane::test {

using FakeCloudHost = devhost::CloudHost;

}  // namespace orvane::test
