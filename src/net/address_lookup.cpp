#include "net/address_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace orvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

struct AddressLookup::Pending {
  std::mutex mutex;
  // The loop the answer goes to, holding outstanding work on it so that a loop run until its
  // work is done waits for the answer; emptied when the lookup is given up.
  asio::any_io_executor answerTo;
  std::weak_ptr<AddressLookup> lookup;

  // From the resolver's thread.
  void answer(Result<Endpoints> found) {
    std::lock_guard lock(mutex);
    if (!answerTo) return;
    asio::post(answerTo, [lookup = lookup, found = std::move(found)]() mutable {
      if (auto self = lookup.lock()) self->outcome_.offer(std::move(found));
    });
    answerTo = {};
  }
};

namespace {

Result<unsigned short> portNumber(const std::string& host, const std::string& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return Error("resolve " + host + ": invalid port");
  }
  return static_cast<unsigned short>(value);
}

// The system's resolver, as Asio's would ask it: either family, stream sockets, and addresses
// of a family only when the machine has one configured.
Result<Endpoints> resolve(const std::string& host, unsigned short port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
    return Error("resolve " + host + ": " + reason);
  }
  Endpoints endpoints;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(list);
  if (endpoints.empty()) return Error("resolve " + host + ": no address");
  return endpoints;
}

// The addresses known without asking the resolver: an IP literal, or a pinned name.
std::optional<Result<Endpoints>> knownAddresses(const std::string& host, unsigned short port,
                                                const PinnedAddresses& pinned) {
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) return Endpoints{{literal, port}};
  const auto it = pinned.find(host);
  if (it == pinned.end()) return std::nullopt;
  Endpoints endpoints;
  for (const std::string& text : it->second) {
    const auto address = asio::ip::make_address(text, ec);
    if (ec) return Error("resolve " + host + ": pinned address \"" + text + "\" is not an address");
    endpoints.emplace_back(address, port);
  }
  if (endpoints.empty()) return Error("resolve " + host + ": no address");
  return endpoints;
}

}  // namespace

AddressLookup::AddressLookup(asio::any_io_executor executor)
    : executor_(executor), outcome_(executor), pending_(std::make_shared<Pending>()) {}

std::shared_ptr<AddressLookup> AddressLookup::start(asio::any_io_executor executor,
                                                    const std::string& host,
                                                    const std::string& port,
                                                    const PinnedAddresses& pinned) {
  std::shared_ptr<AddressLookup> lookup(new AddressLookup(executor));
  auto number = portNumber(host, port);
  if (!number) {
    lookup->outcome_.offer(number.error());
  } else if (auto known = knownAddresses(host, *number, pinned)) {
    lookup->outcome_.offer(std::move(*known));
  } else {
    lookup->askTheResolver(host, *number);
  }
  return lookup;
}

void AddressLookup::askTheResolver(const std::string& host, unsigned short port) {
  pending_->lookup = weak_from_this();
  // Held until the answer is posted, or the lookup given up: a loop run until its work is done
  // must not end while the resolver's thread is still out.
  pending_->answerTo = asio::prefer(executor_, asio::execution::outstanding_work.tracked);
  try {
    std::thread([pending = pending_, host, port] {
      pending->answer(resolve(host, port));
    }).detach();
  } catch (const std::system_error& e) {
    outcome_.offer(Error("resolve " + host + ": cannot start a lookup: " + e.what()));
    abandon();
  }
}

AddressLookup::~AddressLookup() {
  abandon();
}

asio::awaitable<Result<Endpoints>> AddressLookup::endpoints() {
  auto self = shared_from_this();
  co_return co_await outcome_.take();
}

void AddressLookup::abort(std::string reason) {
  abandon();
  outcome_.offer(Error(std::move(reason)));
}

void AddressLookup::abandon() {
  std::lock_guard lock(pending_->mutex);
  pending_->answerTo = {};
}

}  // namespace orvane
