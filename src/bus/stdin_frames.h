// Frames from standard input, read on a thread of their own for an input that the loop
// cannot poll (a regular file, /dev/null, a terminal; see PipeFrames for pipes and sockets),
// in large chunks, split and decoded there, and
// handed to the event loop in batches in the order read: one wake-up of the loop per chunk,
// not per frame. At most `limit` bytes of frames wait for the loop; beyond that the reader
// stops reading, which leaves the pressure with the bus.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/bus_input.h"
#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "common/async/wakeup.h"
#include "common/error.h"

namespace orvane {

class StdinFrames final : public BusInput {
 public:
  static constexpr size_t kDefaultLimit = 64 * 1024 * 1024;

  StdinFrames(boost::asio::any_io_executor executor, ByteReader& in, size_t limit = kDefaultLimit);
  // Waits for the reader thread, which ends after handing over its first error.
  ~StdinFrames();

  StdinFrames(const StdinFrames&) = delete;
  StdinFrames& operator=(const StdinFrames&) = delete;

  std::optional<Result<Envelope>> takeArrived() override;
  boost::asio::awaitable<void> arrival() override;

 private:
  struct Item {
    Result<Envelope> envelope;
    size_t bytes;  // the frame's size, counted against the limit until the loop takes it
  };

  void readUntilError();
  void handOver(std::vector<Item>& batch);
  void waitForRoom();

  ByteReader& in_;
  boost::asio::any_io_executor executor_;
  const size_t limit_;

  // Reader thread <-> loop: bytes of frames not yet taken by the loop.
  std::mutex mu_;
  std::condition_variable room_;
  size_t waiting_ = 0;

  // Loop side only: the frames handed over, of which the first `taken_` are taken.
  std::vector<Item> ready_;
  size_t taken_ = 0;
  Wakeup arrived_;

  std::thread reader_;
};

}  // namespace orvane
