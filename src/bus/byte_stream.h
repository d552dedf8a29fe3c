// The byte streams that frames travel on: standard input and output in the connector,
// strings and pipes in tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes; 0 means the input has ended.
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all of `bytes` or fails.
  virtual Status write(std::string_view bytes) = 0;
};

// A blocking file descriptor: a pipe, a regular file or /dev/null alike.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<size_t> read(char* buffer, size_t size) override;

 private:
  int fd_;
  std::string name_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace orvane
