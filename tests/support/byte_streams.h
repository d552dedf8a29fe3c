// In-memory byte streams for frame and bus tests.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "common/error.h"

namespace orvane::testing {

// Reads from a fixed string. `maxChunk` caps how much one read hands out, so that callers
// which assume a single read fills their buffer are caught.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data, size_t maxChunk = 0)
      : data_(std::move(data)), maxChunk_(maxChunk) {}

  Result<size_t> read(char* buffer, size_t size) override;

  size_t consumed() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  int reads() const { return reads_; }

 private:
  std::string data_;
  size_t maxChunk_;
  size_t pos_ = 0;
  int reads_ = 0;
};

// Collects everything written; each write is also kept on its own. Can be told to fail.
// Safe to write from one thread (a writer thread) while another looks.
class StringWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override;

  // Every write attempt from the `n`-th on (counting all attempts from 0) fails with `text`.
  void failFrom(size_t n, std::string text) {
    std::lock_guard lock(mu_);
    failFrom_ = n;
    failText_ = std::move(text);
  }

  // Called after each successful write with the bytes written, on the writing thread.
  void onWrite(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    onWrite_ = std::move(hook);
  }

  std::string data() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  size_t attempts() const {  // failed ones included
    std::lock_guard lock(mu_);
    return attempts_;
  }

  // The envelopes of all whole frames written so far; a frame that does not decode fails
  // the current test.
  std::vector<Envelope> frames() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
  std::vector<std::string> writes_;
  std::optional<size_t> failFrom_;
  std::string failText_;
  std::function<void(std::string_view)> onWrite_;
  size_t attempts_ = 0;
};

// The 4-byte big-endian header of a frame of `n` bytes.
std::string frameHeader(uint32_t n);

// A whole frame around `text`.
std::string frameOf(std::string_view text);

}  // namespace orvane::testing
