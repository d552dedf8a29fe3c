// Bytes on standard input as the bus sends them: any run of frames, cut short anywhere or
// announcing too much. The splitter that the standard-input thread runs (fed in reads of any
// size, asking for what the thread asks for) and readFrame (one frame at a time) must agree
// frame for frame and on the error that ends the input; every envelope that decodes must
// encode to text that decodes to it again. The splitter is driven here without the thread,
// which only hands its results to the loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/envelope.h"
#include "bus/frame.h"
#include "bus/frame_splitter.h"
#include "fuzz_check.h"
#include "support/frame_io.h"

namespace {

using orvane::Envelope;
using orvane::Result;

// Hands out the input in reads of at most `chunk` bytes (0: as much as asked).
class ChunkReader final : public orvane::ByteReader {
 public:
  ChunkReader(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}

  Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    if (chunk_ > 0) n = std::min(n, chunk_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

struct Outcome {
  std::vector<Envelope> envelopes;
  std::string end;  // the error text that ended reading
};

// The thread asks for 256 KiB a read; asking for less only makes the buffer move its bytes to
// the front sooner, a path worth taking often, and spares each run a large zeroed buffer.
constexpr size_t kReadSize = 4096;

// The standard-input thread's loop, reads included: whole frames are split off after each
// read, and each read asks for a chunk or the rest of a larger frame.
Outcome readWithSplitter(std::string_view data, size_t chunk) {
  ChunkReader in(data, chunk);
  orvane::FrameSplitter splitter;
  Outcome outcome;
  while (true) {
    while (std::optional<orvane::FrameSplitter::Frame> frame = splitter.next()) {
      if (!frame->envelope) {
        outcome.end = frame->envelope.error().text();
        return outcome;
      }
      outcome.envelopes.push_back(std::move(*frame->envelope));
    }
    const size_t want = std::max(kReadSize, splitter.missing());
    Result<size_t> got = in.read(splitter.space(want), want);
    FUZZ_CHECK(got);
    if (*got == 0) {
      outcome.end = splitter.endOfInput().text();
      return outcome;
    }
    splitter.grew(*got);
  }
}

Outcome readFrameByFrame(std::string_view data, size_t chunk) {
  ChunkReader in(data, chunk);
  Outcome outcome;
  while (true) {
    Result<Envelope> next = orvane::readFrame(in);
    if (!next) {
      outcome.end = next.error().text();
      return outcome;
    }
    outcome.envelopes.push_back(std::move(*next));
  }
}

void checkReEncodes(const Envelope& envelope) {
  const std::string text = orvane::encodeEnvelope(envelope);
  Result<Envelope> again = orvane::decodeEnvelope(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == envelope);
  FUZZ_CHECK(orvane::encodeEnvelope(*again) == text);
  Result<std::string> frame = orvane::encodeFrame(envelope);
  FUZZ_CHECK(frame);
  FUZZ_CHECK(frame->size() == text.size() + 4);
}

// Both readers make room for a frame as soon as its header is read, which costs each run
// milliseconds for the megabytes a random header announces. Lengths up to a few read sizes
// cover every path; larger ones are only the same allocation, bigger.
bool announcesHugeFrame(std::string_view data) {
  constexpr uint32_t kLargestTried = 4 * kReadSize;
  size_t pos = 0;
  while (data.size() - pos >= 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + pos);
    const uint32_t n =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if (n > orvane::kMaxFrameSize) return false;  // refused before anything is allocated
    if (n > kLargestTried) return true;
    pos += 4 + size_t{n};
    if (pos > data.size()) return false;
  }
  return false;
}

}  // namespace

// The first two bytes pick the read sizes of each reader; the rest is the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (announcesHugeFrame(input)) return -1;  // not worth keeping in the corpus
  const Outcome chunked = readWithSplitter(input, data[0]);
  const Outcome single = readFrameByFrame(input, data[1]);

  FUZZ_CHECK(chunked.envelopes == single.envelopes);
  FUZZ_CHECK(chunked.end == single.end);
  for (const Envelope& envelope : chunked.envelopes) checkReEncodes(envelope);
  return 0;
}
