// A server program for the tests (a real proxy), started on a free loopback port and waited
// for until it accepts connections, then stopped by the destructor: SIGTERM, and SIGKILL when
// it has not ended 5 s later. What it writes goes to a file of the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

// A loopback port that nothing listens on at the moment.
uint16_t freeLoopbackPort();

class ServerProcess {
 public:
  // The program's arguments for listening on `port`.
  using Arguments = std::function<std::vector<std::string>(uint16_t port)>;

  // Throws when `program` is missing (`installHint` says how it comes), or when it never
  // accepts within 10 s on any of a few free ports.
  ServerProcess(std::string program, Arguments argumentsFor, std::filesystem::path output,
                const std::string& installHint);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }

 private:
  bool startOn(uint16_t port);
  void stop();

  std::string program_;
  Arguments argumentsFor_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orvane::test
