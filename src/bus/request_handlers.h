// Answers to the requests that the plugin bus sends the connector.
#pragma once

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "cloud/bridge.h"

namespace orvane {

// Answers `envelope` if it is a request of a known method; everything else is ignored.
// Runs inline in the stdio loop; replies go to `out`, and a failed reply write is dropped.
void handleHostFrame(Bridge& bridge, ByteWriter& out, const Envelope& envelope);

}  // namespace orvane
