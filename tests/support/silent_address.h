// An address that never answers, as on a network that drops a family's packets: a loopback
// socket that listens with its accept queue full, so the system drops every further SYN and
// a connect to it waits until its own timeout.
//
// By default at 127.0.0.1 on a free port. Given another loopback address (127.0.0.2, ::1) and
// the port of a live service, it is the silent twin of that service: a name pinned to both
// addresses has one port, as a name in the DNS has.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace orvane::test {

class SilentAddress {
 public:
  explicit SilentAddress(const std::string& address = "127.0.0.1", uint16_t port = 0)
      : address_(boost::asio::ip::make_address(address)) {
    const boost::asio::ip::tcp::endpoint wanted(address_, port);
    listener_ = ::socket(wanted.data()->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (listener_ < 0 || ::bind(listener_, wanted.data(), wanted.size()) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      throw std::runtime_error("silent address: cannot listen at " + address);
    }
    boost::asio::ip::tcp::endpoint local;
    std::memcpy(local.data(), &bound, length);
    local.resize(length);
    port_ = local.port();
    // Fill the queue: connections that are never accepted.
    for (int i = 0; i < 3; ++i) {
      const int filler =
          ::socket(local.data()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, local.data(), local.size());
      fillers_.push_back(filler);
    }
  }
  ~SilentAddress() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;

  uint16_t port() const { return port_; }
  boost::asio::ip::tcp::endpoint endpoint() const { return {address_, port_}; }

 private:
  boost::asio::ip::address address_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace orvane::test
