// How the cloud link stands, for the operator's "status" record: kept by the cloud loop and
// its connection as they go, and read only to be told.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

struct LinkStatus {
  enum class State {
    awaitingHello,   // the bus has not yet accepted the hello, nor has its time run out
    awaitingConfig,  // no address or token configured
    dialling,        // the first dial, or one after a connection that was up
    connected,
    redialling,  // after a dial that failed: pausing, or dialling again
    stopped,
  };

  State state = State::awaitingHello;
  std::chrono::system_clock::time_point since = std::chrono::system_clock::now();
  std::string url;         // the cloud host as the log names it, once a dial was made
  std::string proxy;       // the connection's proxy, host:port; empty when it went direct
  std::string address;     // the address the connection's first hop connected to
  size_t failedDials = 0;  // since the link was last up
  std::string lastError;   // what ended the last dial or connection

  void enter(State next) {
    if (next == state) return;
    state = next;
    since = std::chrono::system_clock::now();
  }

  // A dial came up.
  void connected(std::string viaProxy, std::string peer) {
    proxy = std::move(viaProxy);
    address = std::move(peer);
    failedDials = 0;
    enter(State::connected);
  }

  // A dial or a connection ended, and the loop pauses before the next.
  void ended(std::string why) {
    if (state != State::connected) ++failedDials;
    lastError = std::move(why);
    proxy.clear();
    address.clear();
    enter(failedDials > 0 ? State::redialling : State::dialling);
  }
};

std::string_view stateName(LinkStatus::State state);

}  // namespace orvane
