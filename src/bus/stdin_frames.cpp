#include "bus/stdin_frames.h"

#include <algorithm>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/frame_splitter.h"

namespace orvane {
namespace {

// Large enough that a busy bus's frames arrive many per read.
constexpr size_t kChunkSize = 256 * 1024;
// Room for the frames of a usual batch, made once per batch rather than grown frame by frame.
constexpr size_t kBatchItems = 16;

}  // namespace

StdinFrames::StdinFrames(boost::asio::any_io_executor executor, ByteReader& in, size_t limit)
    : in_(in), executor_(executor), limit_(limit), arrived_(executor) {
  reader_ = std::thread([this] { readUntilError(); });
}

StdinFrames::~StdinFrames() {
  if (reader_.joinable()) reader_.join();
}

void StdinFrames::readUntilError() {
  FrameSplitter splitter;
  std::vector<Item> batch;
  batch.reserve(kBatchItems);
  while (true) {
    while (std::optional<FrameSplitter::Frame> frame = splitter.next()) {
      const bool ends = !frame->envelope;
      batch.push_back({std::move(frame->envelope), frame->bytes});
      if (ends) {
        handOver(batch);
        return;
      }
    }
    if (!batch.empty()) handOver(batch);

    waitForRoom();
    // A frame larger than a chunk is read whole in one go.
    const size_t want = std::max(kChunkSize, splitter.missing());
    Result<size_t> got = in_.read(splitter.space(want), want);
    if (!got || *got == 0) {
      batch.push_back({got ? splitter.endOfInput() : got.error(), 0});
      handOver(batch);
      return;
    }
    splitter.grew(*got);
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
    if (taken_ == ready_.size()) {
      ready_ = std::move(batch);  // the usual case: the loop has taken everything before
      taken_ = 0;
    } else {
      for (Item& item : batch) ready_.push_back(std::move(item));
    }
    arrived_.wake();
  });
  batch.clear();
  batch.reserve(kBatchItems);
}

std::optional<Result<Envelope>> StdinFrames::takeArrived() {
  if (taken_ == ready_.size()) return std::nullopt;
  Item item = std::move(ready_[taken_++]);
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
  return std::move(item.envelope);
}

boost::asio::awaitable<void> StdinFrames::arrival() {
  while (taken_ == ready_.size()) {
    co_await arrived_.sleep();
  }
}

}  // namespace orvane
