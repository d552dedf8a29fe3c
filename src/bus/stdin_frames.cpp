#include "bus/stdin_frames.h"

#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/frame.h"

namespace orvane {
namespace {

// Large enough that a busy bus's frames arrive many per read.
constexpr size_t kChunkSize = 256 * 1024;

uint32_t frameLength(const char* header) {
  const auto* b = reinterpret_cast<const unsigned char*>(header);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Bytes read but not yet split into frames. Reads append at the end; whole frames are
// taken from the front.
class ReadBuffer {
 public:
  // Makes room for at least `size` more bytes and returns where they go.
  char* space(size_t size) {
    if (begin_ > 0 && bytes_.size() - end_ < size) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (bytes_.size() - end_ < size) bytes_.resize(end_ + size);
    return bytes_.data() + end_;
  }
  void grew(size_t n) { end_ += n; }

  size_t size() const { return end_ - begin_; }
  const char* data() const { return bytes_.data() + begin_; }
  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }

 private:
  std::vector<char> bytes_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

StdinFrames::StdinFrames(boost::asio::any_io_executor executor, ByteReader& in, size_t limit)
    : in_(in),
      executor_(executor),
      limit_(limit),
      arrived_(executor, std::chrono::steady_clock::time_point::max()) {
  reader_ = std::thread([this] { readUntilError(); });
}

StdinFrames::~StdinFrames() {
  if (reader_.joinable()) reader_.join();
}

void StdinFrames::readUntilError() {
  ReadBuffer buffer;
  std::vector<Item> batch;
  while (true) {
    // Split off every whole frame; a frame that is not complete yet tells how much is missing.
    size_t want = kChunkSize;
    while (buffer.size() >= 4) {
      const uint32_t n = frameLength(buffer.data());
      if (n > kMaxFrameSize) {
        batch.push_back({Error("frame too large: " + std::to_string(n), FrameErrc::tooLarge), 0});
        handOver(batch);
        return;
      }
      if (buffer.size() - 4 < n) {
        want = std::max(want, n + 4 - buffer.size());
        break;
      }
      batch.push_back({decodeEnvelope(std::string_view(buffer.data() + 4, n)), n + 4});
      buffer.consume(n + 4);
      if (!batch.back().envelope) {
        handOver(batch);
        return;
      }
    }
    if (!batch.empty()) handOver(batch);

    waitForRoom();
    Result<size_t> got = in_.read(buffer.space(want), want);
    if (!got || *got == 0) {
      if (!got) {
        batch.push_back({got.error(), 0});
      } else if (buffer.size() == 0 || (buffer.size() == 4 && frameLength(buffer.data()) > 0)) {
        // Nothing, or nothing after a whole header, is the clean end of input.
        batch.push_back({Error("EOF", FrameErrc::endOfInput), 0});
      } else {
        batch.push_back({Error("unexpected EOF", FrameErrc::unexpectedEnd), 0});
      }
      handOver(batch);
      return;
    }
    buffer.grew(*got);
  }
}

void StdinFrames::waitForRoom() {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return waiting_ <= limit_; });
}

void StdinFrames::handOver(std::vector<Item>& batch) {
  size_t bytes = 0;
  for (const Item& item : batch) bytes += item.bytes;
  {
    std::lock_guard lock(mu_);
    waiting_ += bytes;
  }
  boost::asio::post(executor_, [this, batch = std::move(batch)]() mutable {
    for (Item& item : batch) ready_.push_back(std::move(item));
    arrived_.cancel();
  });
  batch.clear();
}

boost::asio::awaitable<Result<Envelope>> StdinFrames::next() {
  while (ready_.empty()) {
    co_await arrived_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  Item item = std::move(ready_.front());
  ready_.pop_front();
  if (item.bytes > 0) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      wake = waiting_ > limit_;
      waiting_ -= item.bytes;
      wake = wake && waiting_ <= limit_;
    }
    if (wake) room_.notify_one();
  }
  co_return std::move(item.envelope);
}

}  // namespace orvane
