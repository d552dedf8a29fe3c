// Standard input and output as the bus link. Pipes and sockets are read and written by the
// loop itself, in non-blocking mode: no thread is woken for a frame. Anything else (a
// regular file, /dev/null, a terminal) is read or written by a thread of its own with
// blocking calls. Each side is chosen on its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "bus/bus_input.h"
#include "bus/bus_output.h"
#include "bus/byte_stream.h"
#include "bus/pollable_fd.h"

namespace orvane {

class StdioBus {
 public:
  explicit StdioBus(boost::asio::any_io_executor executor, int in = 0, int out = 1);

  StdioBus(const StdioBus&) = delete;
  StdioBus& operator=(const StdioBus&) = delete;

  BusInput& input() { return *input_; }
  BusOutput& output() { return *output_; }

  // Writes what is still queued for the bus within `limit`, once the loop has stopped, and
  // gives the descriptors back their blocking mode; true when everything went out.
  bool finish(std::chrono::steady_clock::duration limit);

 private:
  FdReader reader_;
  FdWriter writer_;
  // Declared before the reader and writer that need them, so that they outlive them; set
  // on standard output first, since standard input may share its description.
  std::optional<NonBlockingMode> outMode_;
  std::optional<NonBlockingMode> inMode_;
  std::unique_ptr<BusOutput> output_;
  std::unique_ptr<BusInput> input_;
};

}  // namespace orvane
