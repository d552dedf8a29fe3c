// The addresses of a name, for a dial that may give up before they come. The system's resolver
// (getaddrinfo) cannot be interrupted, so each lookup of a name runs on a thread of its own that
// the dial walks away from when it gives up, as curl's threaded resolver does: neither the loop,
// nor an upload worker's private loop, nor the end of the process waits for a lookup that hangs
// on a resolver that never answers. An IP literal, or a name the settings pin, answers at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/async/one_shot.h"
#include "common/error.h"
#include "net/network_settings.h"

namespace orvane {

class AddressLookup : public std::enable_shared_from_this<AddressLookup> {
 public:
  // Starts looking `host` up for `port` (digits). The resolver's answer comes back through
  // `executor`, on which the lookup keeps outstanding work while the resolver is out.
  static std::shared_ptr<AddressLookup> start(boost::asio::any_io_executor executor,
                                              const std::string& host, const std::string& port,
                                              const PinnedAddresses& pinned);
  // Walks away from a lookup still under way: its thread finishes alone and tells no one.
  ~AddressLookup();
  AddressLookup(const AddressLookup&) = delete;
  AddressLookup& operator=(const AddressLookup&) = delete;

  // The addresses in the resolver's order of preference, or why there are none
  // ("resolve <host>: <reason>").
  boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> endpoints();

  // Gives up: the lookup ends with `reason`.
  void abort(std::string reason);

 private:
  // What the resolver's thread shares with the lookup: it outlives the lookup when the lookup
  // is given up, and must then touch neither the lookup nor its loop.
  struct Pending;

  explicit AddressLookup(boost::asio::any_io_executor executor);
  void askTheResolver(const std::string& host, unsigned short port);
  void abandon();

  boost::asio::any_io_executor executor_;
  OneShot<Result<std::vector<boost::asio::ip::tcp::endpoint>>> outcome_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace orvane
