// Frames read and written one at a time with blocking calls, for tests, benchmarks and fuzz
// targets that play a peer of the bus or check the connector's own framing against a plain
// reading of it.
#pragma once

#include <string>

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "bus/frame.h"
#include "common/error.h"

namespace orvane {

// The envelope's JSON text, as appendEnvelope writes it.
std::string encodeEnvelope(const Envelope& envelope);

// Writes the frame in one write; nothing is written when the text is too large.
Status writeFrame(ByteWriter& out, const Envelope& envelope);

// Reads one frame's JSON text. The announced length is checked before anything is allocated.
Result<std::string> readFrameText(ByteReader& in);

// Reads one frame and decodes its envelope.
Result<Envelope> readFrame(ByteReader& in);

}  // namespace orvane
