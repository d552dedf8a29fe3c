// Bus bytes, as they arrive in reads of any size, split into frames and decoded: the
// standard-input reader's whole decision, kept free of threads and I/O so that the exact
// bytes that end a run of frames (a frame too large, a text that is not an envelope, input
// that stops mid-frame) can be fed to it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "bus/envelope.h"
#include "common/error.h"

namespace orvane {

class FrameSplitter {
 public:
  struct Frame {
    Result<Envelope> envelope;  // an error ends the input: nothing after it is split
    size_t bytes;               // the bytes split off for it, header included; 0 for none
  };

  // Room for a read of at least `size` bytes at the end of what is buffered.
  char* space(size_t size);
  // Takes in the `n` bytes just read into space().
  void grew(size_t n) { end_ += n; }

  // The next whole frame, or nothing until more bytes arrive. A header announcing more than
  // kMaxFrameSize is an error before any of its body is buffered.
  std::optional<Frame> next();

  // What the first frame not yet taken still lacks: the rest of its header until that is
  // whole, then the rest of its text; 0 when nothing is missing.
  size_t missing() const;

  // The error that ends the input when the reader reports its end now: the clean end at a
  // frame boundary or right after a whole header, an unexpected end anywhere else.
  Error endOfInput() const;

 private:
  size_t buffered() const { return end_ - begin_; }
  const char* data() const { return bytes_.data() + begin_; }

  std::vector<char> bytes_;
  size_t begin_ = 0;  // first byte not yet split off
  size_t end_ = 0;    // one past the last byte read
};

}  // namespace orvane
