#include "net/first_hop.h"

#include <memory>
#include <optional>
#include <utility>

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

}  // namespace orvane
