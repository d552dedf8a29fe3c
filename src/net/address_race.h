// Connects to whichever address of a name answers first, as RFC 8305 (Happy Eyeballs v2)
// describes: the addresses with their families alternating, the first attempt at once and each
// next one 250 ms after the one before (or at once when an attempt fails), the first connection
// that completes kept and every other closed. Asio's own connect tries one address after
// another, each until the system gives up on it, so one silent address (a network that drops
// IPv6) would hold the whole dial.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async/one_shot.h"
#include "common/error.h"

namespace orvane {

// The order in which the addresses are tried: the family of the first address leads (the
// resolver has sorted by preference), and the families take turns from there.
std::vector<boost::asio::ip::tcp::endpoint> interleaveFamilies(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

struct RaceWinner {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint endpoint;
  size_t tried = 0;  // attempts started, the winner's included
};

class AddressRace : public std::enable_shared_from_this<AddressRace> {
 public:
  static constexpr std::chrono::milliseconds kAttemptDelay{250};

  // Starts the race at once, in the order interleaveFamilies gives.
  static std::shared_ptr<AddressRace> start(
      boost::asio::any_io_executor executor,
      const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
      std::chrono::steady_clock::duration attemptDelay = kAttemptDelay);

  // The first connection made; once every attempt has failed, the last one's reason.
  boost::asio::awaitable<Result<RaceWinner>> winner();

  // Gives up: every attempt is closed and the race ends with `reason`.
  void abort(std::string reason);

 private:
  AddressRace(boost::asio::any_io_executor executor,
              std::vector<boost::asio::ip::tcp::endpoint> order,
              std::chrono::steady_clock::duration attemptDelay);

  void launchNext();
  void attemptEnded(size_t index, const boost::system::error_code& ec);
  void finish(Result<RaceWinner> outcome);

  boost::asio::any_io_executor executor_;
  std::vector<boost::asio::ip::tcp::endpoint> order_;
  std::chrono::steady_clock::duration attemptDelay_;
  // One socket per attempt started, by index into `order_`; closed once the race is decided.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> attempts_;
  size_t inFlight_ = 0;
  boost::asio::steady_timer nextAttempt_;
  boost::system::error_code lastError_;
  bool decided_ = false;
  OneShot<Result<RaceWinner>> outcome_;
};

}  // namespace orvane
