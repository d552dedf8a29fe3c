#include "net/address_race.h"

#include <utility>

namespace orvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<tcp::endpoint> interleaveFamilies(const std::vector<tcp::endpoint>& endpoints) {
  if (endpoints.empty()) return {};
  const auto leading = endpoints.front().protocol();
  std::vector<tcp::endpoint> first;
  std::vector<tcp::endpoint> second;
  for (const auto& endpoint : endpoints) {
    (endpoint.protocol() == leading ? first : second).push_back(endpoint);
  }
  std::vector<tcp::endpoint> order;
  order.reserve(endpoints.size());
  for (size_t i = 0; i < first.size() || i < second.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < second.size()) order.push_back(second[i]);
  }
  return order;
}

AddressRace::AddressRace(asio::any_io_executor executor, std::vector<tcp::endpoint> order,
                         std::chrono::steady_clock::duration attemptDelay)
    : executor_(executor),
      order_(std::move(order)),
      attemptDelay_(attemptDelay),
      nextAttempt_(executor),
      outcome_(executor) {}

std::shared_ptr<AddressRace> AddressRace::start(asio::any_io_executor executor,
                                                const std::vector<tcp::endpoint>& endpoints,
                                                std::chrono::steady_clock::duration attemptDelay) {
  std::shared_ptr<AddressRace> race(
      new AddressRace(executor, interleaveFamilies(endpoints), attemptDelay));
  if (race->order_.empty()) {
    race->finish(Error("no address to connect to"));
  } else {
    race->launchNext();
  }
  return race;
}

asio::awaitable<Result<RaceWinner>> AddressRace::winner() {
  auto self = shared_from_this();
  co_return co_await outcome_.take();
}

void AddressRace::launchNext() {
  const size_t index = attempts_.size();
  auto& socket = attempts_.emplace_back(std::make_unique<tcp::socket>(executor_));
  ++inFlight_;
  socket->async_connect(order_[index],
                        [self = shared_from_this(), index](const boost::system::error_code& ec) {
                          self->attemptEnded(index, ec);
                        });
  if (attempts_.size() == order_.size()) return;
  nextAttempt_.expires_after(attemptDelay_);
  nextAttempt_.async_wait(
      [self = shared_from_this(), started = attempts_.size()](const boost::system::error_code& ec) {
        // A failed attempt may have started the next one meanwhile; this timer was for that one.
        if (ec || self->decided_ || self->attempts_.size() != started) return;
        self->launchNext();
      });
}

void AddressRace::attemptEnded(size_t index, const boost::system::error_code& ec) {
  --inFlight_;
  if (decided_) return;
  if (!ec) {
    RaceWinner winner{std::move(*attempts_[index]), order_[index], attempts_.size()};
    finish(std::move(winner));
    return;
  }
  lastError_ = ec;
  if (attempts_.size() < order_.size()) {
    // No reason to wait out the delay for an attempt that has already failed.
    nextAttempt_.cancel();
    launchNext();
  } else if (inFlight_ == 0) {
    finish(Error(lastError_.message()));
  }
}

void AddressRace::abort(std::string reason) {
  if (!decided_) finish(Error(std::move(reason)));
}

void AddressRace::finish(Result<RaceWinner> outcome) {
  decided_ = true;
  nextAttempt_.cancel();
  boost::system::error_code ignored;
  for (auto& attempt : attempts_) {
    if (attempt->is_open()) attempt->close(ignored);
  }
  outcome_.offer(std::move(outcome));
}

}  // namespace orvane
