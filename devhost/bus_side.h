// The far end of the connector's plugin-bus link, as an agent host plays it: it starts the
// connector as its child with pipes on standard input and output, answers the hello,
// "event.subscribe", "chain.list" and "tool.register" by itself, hands every other request
// of the connector (the ones relayed from the cloud host) to its owner's handler, and lets
// its owner send requests and events and wait for the replies. Everything that passes is
// reported to the transcript.
//
// One reader thread takes every frame off the child's standard output; the owner's calls
// may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devhost/peers/connector_child.h"
#include "devhost/round_trips.h"
#include "devhost/transcript.h"

namespace orvane::devhost {

class BusSide {
 public:
  // The answer to a relayed request: its "result", or an error {"code","message"}.
  struct Answer {
    nlohmann::json result;
    std::optional<nlohmann::json> error;
  };
  using RelayHandler = std::function<Answer(const Frame& request)>;

  BusSide(ConnectorChild::Options options, Transcript& transcript);
  ~BusSide();
  BusSide(const BusSide&) = delete;
  BusSide& operator=(const BusSide&) = delete;

  ConnectorChild& child() { return child_; }

  // Called on the reader thread for each request that the bus does not answer itself.
  // Without one, such requests get the result {"handled_by": "orvane-devhost"}.
  void setRelayHandler(RelayHandler handler);
  // The chains that "chain.list" reports, {"chains": [...]}.
  void setChains(nlohmann::json chains);

  bool send(const nlohmann::json& envelope);
  // A REQUEST with a new id; returns the id, nullopt when it could not be written.
  std::optional<std::string> request(const std::string& method, const nlohmann::json& params);
  // An "event.deliver" EVENT carrying {"type": type, "data": data}.
  bool deliver(const std::string& type, const nlohmann::json& data);
  // The RESPONSE or ERROR to `id`, waiting at most `timeout`.
  std::optional<Frame> waitReply(const std::string& id, std::chrono::milliseconds timeout);
  std::optional<std::chrono::microseconds> roundTrip(const std::string& id) const;

  bool helloAnswered() const { return helloAnswered_.load(); }
  // Waits until the connector has subscribed to `pattern`.
  bool waitSubscribed(const std::string& pattern, std::chrono::milliseconds timeout);
  size_t toolsRegistered() const;
  size_t chainListCalls() const;
  // Requests that reached the handler, in order, with the round trip of each (from the
  // cloud host's request to the bus's reply is measured by the cloud side).
  std::vector<Frame> relayed() const;

  // Ends the connector the way an agent host does: standard input closes.
  void closeConnectorInput() { child_.closeStdin(); }

 private:
  void readFrames();
  void dispatch(const Frame& frame);
  bool reply(const Frame& request, const nlohmann::json& result);

  Transcript& transcript_;
  ConnectorChild child_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> helloAnswered_{false};

  mutable std::mutex mu_;
  std::condition_variable changed_;
  RelayHandler relayHandler_;
  nlohmann::json chains_ = {{"chains", nlohmann::json::array()}};
  std::map<std::string, Frame> replies_;
  std::vector<std::string> subscriptions_;
  size_t toolsRegistered_ = 0;
  size_t chainListCalls_ = 0;
  std::vector<Frame> relayed_;
  uint64_t nextId_ = 1;
  RoundTrips roundTrips_;

  std::thread reader_;  // last: it uses everything above
};

}  // namespace orvane::devhost
