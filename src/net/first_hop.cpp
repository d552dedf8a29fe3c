#include "net/first_hop.h"

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

FirstHop firstHopOf(const ServiceAddress& target, const ProxyChoice& choice) {
  if (choice.server) return {choice.server->host, choice.server->port, true};
  return {target.host, target.port, false};
}

HopDial::HopDial(asio::any_io_executor executor, FirstHop hop, const PinnedAddresses& pinned)
    : executor_(executor),
      hop_(std::move(hop)),
      lookup_(AddressLookup::start(executor, hop_.host, hop_.port, pinned)) {}

std::shared_ptr<HopDial> HopDial::start(asio::any_io_executor executor, FirstHop hop,
                                        const PinnedAddresses& pinned) {
  return std::shared_ptr<HopDial>(new HopDial(executor, std::move(hop), pinned));
}

asio::awaitable<Result<HopConnection>> HopDial::connected(Resolved onResolved) {
  auto self = shared_from_this();
  auto endpoints = co_await lookup_->endpoints();
  if (!endpoints) co_return endpoints.error();
  if (onResolved) onResolved(*endpoints);
  // Given up while the addresses were reported.
  if (!abortReason_.empty()) co_return Error(abortReason_);
  race_ = AddressRace::start(executor_, *endpoints);
  auto won = co_await race_->winner();
  if (!won) {
    if (!abortReason_.empty()) co_return Error(abortReason_);
    co_return Error("connect " + hop_.hostPort() + ": " + won.error().text());
  }
  co_return HopConnection{std::move(won->socket), won->endpoint, won->tried, endpoints->size()};
}

void HopDial::abort(std::string reason) {
  if (!abortReason_.empty()) return;
  abortReason_ = reason;
  lookup_->abort(reason);
  if (race_) race_->abort(std::move(reason));
}

namespace {

// A loop of the worker's own, with its reactor made at once. Asio makes the reactor's epoll and
// eventfd (and a timerfd, when it can) with the loop's first timer or socket, and throws when
// the process has no descriptor left for the first two: made here, that is this dial's failure,
// not the worker's end.
Result<std::unique_ptr<asio::io_context>> privateLoop(const FirstHop& hop) {
  try {
    auto loop = std::make_unique<asio::io_context>(1);
    const asio::steady_timer reactorMade(*loop);
    return loop;
  } catch (const boost::system::system_error& e) {
    return Error("connect " + hop.hostPort() +
                 ": no event loop for the dial: " + e.code().message());
  }
}

}  // namespace

Result<ConnectedSocket> connectFirstHop(const FirstHop& hop, const PinnedAddresses& pinned,
                                        std::chrono::milliseconds limit) {
  auto made = privateLoop(hop);
  if (!made) return made.error();
  asio::io_context& loop = **made;
  std::optional<Result<HopConnection>> outcome;
  {
    auto dial = HopDial::start(loop.get_executor(), hop, pinned);
    asio::co_spawn(
        loop,
        [&outcome, dial]() -> asio::awaitable<void> {
          outcome.emplace(co_await dial->connected());
        },
        asio::detached);
    asio::steady_timer deadline(loop, limit);
    deadline.async_wait([dial, &hop, limit](const boost::system::error_code& ec) {
      if (ec) return;
      dial->abort("connect " + hop.hostPort() + ": no connection within " +
                  std::to_string(limit.count()) + " ms");
    });
    // The deadline keeps the loop busy until the dial is decided; what it leaves behind (the
    // losers' completions, the deadline's own) runs once the deadline is cancelled.
    while (!outcome && loop.run_one() > 0) {
    }
    deadline.cancel();
    loop.run();
  }
  if (!outcome) return Error("connect " + hop.hostPort() + ": the dial ended without an answer");
  if (!*outcome) return outcome->error();
  HopConnection& won = **outcome;
  boost::system::error_code ec;
  const int fd = won.socket.release(ec);
  if (ec) return Error("connect " + hop.hostPort() + ": " + ec.message());
  return ConnectedSocket{UniqueFd(fd), won.endpoint};
}

}  // namespace orvane
