#include "bus/stdout_writer.h"

#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

namespace orvane {

StdoutWriter::StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out, size_t limit)
    : BusOutput(executor, limit, Writer::thread), out_(out) {
  thread_ = std::thread([this] { writeUntilStopped(); });
}

StdoutWriter::~StdoutWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void StdoutWriter::wakeWriter() {
  // Through the loop, later in this pass, rather than at once: the frames queued until then
  // go out in the writer's first write instead of its second, and the thread is woken once
  // for them all.
  boost::asio::post(executor_, [this] { work_.notify_one(); });
}

bool StdoutWriter::drain(std::chrono::steady_clock::duration limit) {
  work_.notify_one();  // the loop may have stopped before its wake-up reached the writer
  std::unique_lock lock(mu_);
  return written_.wait_for(lock, limit, [&] { return frames_.failure() || frames_.idle(); }) &&
         !frames_.failure();
}

std::string_view StdoutWriter::awaitWork() {
  std::unique_lock lock(mu_);
  work_.wait(lock, [&] { return stopping_ || !frames_.idle(); });
  if (stopping_) return {};
  return frames_.nextWrite();
}

void StdoutWriter::writeUntilStopped() {
  while (true) {
    const std::string_view batch = awaitWork();
    if (batch.empty()) return;
    const Status written = out_.write(batch);
    OutputQueue::Release released = written ? wrote(batch.size()) : failed(written.error());
    written_.notify_all();
    if (released.any()) {
      boost::asio::post(executor_, [this, released = std::move(released)]() mutable {
        release(std::move(released));
      });
    }
    if (!written) return;
  }
}

}  // namespace orvane
