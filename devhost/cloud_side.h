// The far end of the connector's cloud link, with the cloud host's own behaviour on top of
// the WebSocket peer: it admits only handshakes that carry the right "X-Host-Token", checks
// the token of each "register", answers "ping" with "pong", answers every "kb." request
// from the knowledge base, and lets its owner send requests of its own and wait for their
// responses. Everything that passes is reported to the transcript.
//
// The observer runs on the WebSocket server's thread; the owner's calls may come from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devhost/knowledge_base.h"
#include "devhost/peers/cloud_host.h"
#include "devhost/round_trips.h"
#include "devhost/transcript.h"

namespace orvane::devhost {

class CloudSide {
 public:
  struct Options {
    bool tls = true;
    std::string token;
    uint16_t port = 0;
  };

  CloudSide(Options options, Transcript& transcript);

  // "ws://127.0.0.1:<port>/ws" or "wss://...".
  std::string url() const { return host_.url(); }
  // The throw-away CA that signed the TLS certificate, "" without TLS.
  const std::string& caFile() const { return host_.caFile(); }
  CloudHost& host() { return host_; }
  KnowledgeBase& knowledgeBase() { return kb_; }

  // Sends any message to the open connection; false when none is open.
  bool send(const nlohmann::json& message);
  // Sends {"kind":"request","request_id":<new id>,"method","params"}; returns the id, or
  // nullopt when no connection is open.
  std::optional<std::string> request(const std::string& method, const nlohmann::json& params);
  // The "response" to `requestId`, waiting at most `timeout` for it.
  std::optional<nlohmann::json> waitResponse(const std::string& requestId,
                                             std::chrono::milliseconds timeout);
  // From the request's sending to its response's arrival; nullopt while unanswered.
  std::optional<std::chrono::microseconds> roundTrip(const std::string& requestId) const;

  // "register" messages seen, and how many of them carried the right token.
  size_t registrations() const;
  size_t goodRegistrations() const;
  // "kb." requests answered, in order, as (method, whether the answer was "ok").
  std::vector<std::pair<std::string, bool>> kbAnswers() const;

 private:
  void observe(const CloudHost::Message& message);
  void answerKb(const nlohmann::json& request);

  Transcript& transcript_;
  const std::string token_;
  KnowledgeBase kb_;  // only the server thread touches it once the host runs

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, nlohmann::json> responses_;
  size_t registrations_ = 0;
  size_t goodRegistrations_ = 0;
  std::vector<std::pair<std::string, bool>> kbAnswers_;
  uint64_t nextRequest_ = 1;
  RoundTrips roundTrips_;

  CloudHost host_;  // last: its thread calls into everything above
};

}  // namespace orvane::devhost
