/*
 * Picks the reader and the writer separately, by whether each descriptor is a pipe or socket, and
 * at the end drains output before restoring modes.
 */
#include "bus/stdio_bus.h"

#include "bus/pipe_frames.h"
#include "bus/pipe_writer.h"
#include "bus/stdin_frames.h"
#include "bus/stdout_writer.h"

namespace orvane {

StdioBus::StdioBus(boost::asio::any_io_executor executor, int in, int out)
    : reader_(in, "/dev/stdin"), writer_(out, "/dev/stdout") {
  if (isPipeOrSocket(out)) {
    outMode_.emplace(out);
    output_ = std::make_unique<PipeWriter>(executor, out, "/dev/stdout");
  } else {
    output_ = std::make_unique<StdoutWriter>(executor, writer_);
  }
  if (isPipeOrSocket(in)) {
    // When both descriptors share one description it is already non-blocking here, so only
    // outMode_ restores it.
    inMode_.emplace(in);
    input_ = std::make_unique<PipeFrames>(executor, in, "/dev/stdin");
  } else {
    input_ = std::make_unique<StdinFrames>(executor, reader_);
  }
}

bool StdioBus::finish(std::chrono::steady_clock::duration limit) {
  // Drained first: once blocking again, a pipe write could outlast `limit`.
  const bool written = output_->drain(limit);
  inMode_.reset();
  outMode_.reset();
  return written;
}

}  // namespace orvane
