#include "devhost/cloud_side.h"

#include "common/time/clock.h"
#include "devhost/secrets.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

// A missing key and a value that is not a string both give "", so {"kind":5} reads like a message
// without a kind.
std::string textOf(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

CloudSide::CloudSide(Options options, Transcript& transcript)
    : transcript_(transcript),
      token_(options.token),
      host_(CloudHost::Options{.tls = options.tls,
                               .admit =
                                   [token = options.token](const CloudHost::Handshake& handshake) {
                                     // A handshake without the header is compared as an empty
                                     // string. The lambda holds its own copy of the token and does
                                     // not depend on this object.
                                     return sameSecret(
                                         handshake.header("X-Host-Token").value_or(""), token);
                                   },
                               .port = options.port}) {
  host_.setObserver([this](const CloudHost::Message& message) { observe(message); });
}

bool CloudSide::send(const json& message) {
  const std::string text = message.dump();
  // Shown before it goes, so that the answer never comes first in the transcript.
  transcript_.message(Link::cloud, Direction::toConnector, message, text.size());
  if (host_.sendText(text)) return true;
  transcript_.note("(not sent: no connection is open)");
  return false;
}

std::optional<std::string> CloudSide::request(const std::string& method, const json& params) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    // Ids run "dev-1", "dev-2" and so on; a number is used up even when the send then fails.
    id = "dev-" + std::to_string(nextRequest_++);
  }
  // Must come before the send, since the response is handled on another thread and could arrive
  // first.
  roundTrips_.sent(id);
  const json message = {
      {"kind", "request"}, {"request_id", id}, {"method", method}, {"params", params}};
  if (!send(message)) return std::nullopt;
  return id;
}

std::optional<json> CloudSide::waitResponse(const std::string& requestId,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return responses_.count(requestId) != 0; })) {
    return std::nullopt;
  }
  // Returned whatever its "status", so the caller has to tell "ok" from "error". The entry is
  // kept, and a later call with the same id returns at once.
  return responses_[requestId];
}

std::optional<std::chrono::microseconds> CloudSide::roundTrip(const std::string& requestId) const {
  return roundTrips_.of(requestId);
}

size_t CloudSide::registrations() const {
  std::lock_guard lock(mu_);
  return registrations_;
}

size_t CloudSide::goodRegistrations() const {
  std::lock_guard lock(mu_);
  return goodRegistrations_;
}

std::vector<std::pair<std::string, bool>> CloudSide::kbAnswers() const {
  std::lock_guard lock(mu_);
  return kbAnswers_;
}

void CloudSide::observe(const CloudHost::Message& message) {
  const json value = message.json();
  transcript_.message(Link::cloud, Direction::fromConnector,
                      value.is_discarded() ? json(message.text) : value, message.text.size());
  // Text that is not JSON, or is JSON but not an object, ends here after being shown in the
  // transcript.
  if (!value.is_object()) return;
  const std::string kind = message.kind();
  if (kind == "register") {
    // Checked again although the handshake was admitted by its header, because the message carries
    // a token of its own. A failed check still counts in registrations_, then closes the
    // connection with 1008, the WebSocket code for a policy violation.
    const bool good = sameSecret(textOf(value, "token"), token_);
    {
      std::lock_guard lock(mu_);
      ++registrations_;
      if (good) ++goodRegistrations_;
    }
    changed_.notify_all();
    // A connector with another token has no business here.
    if (!good) host_.close(1008);
  } else if (kind == "ping") {
    // Carries this side's own time, not a value echoed from the ping.
    send({{"kind", "pong"}, {"ts", unixSeconds()}});
  } else if (kind == "request" && textOf(value, "method").starts_with("kb.")) {
    answerKb(value);
  } else if (kind == "response") {
    const std::string id = textOf(value, "request_id");
    {
      std::lock_guard lock(mu_);
      // A second response with the same id replaces the first.
      responses_[id] = value;
    }
    roundTrips_.answered(id);
    changed_.notify_all();
  }
}

void CloudSide::answerKb(const json& request) {
  const std::string method = textOf(request, "method");
  const json params = request.contains("params") ? request["params"] : json::object();
  auto answer = kb_.answer(method, params);
  // The id is echoed with whatever JSON type it came in, or as null when the request had none.
  json response = {{"kind", "response"}, {"request_id", request.value("request_id", json())}};
  if (answer) {
    response["status"] = "ok";
    response["result"] = std::move(*answer);
  } else {
    response["status"] = "error";
    response["error"] = {{"message", answer.error().text()}};
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before the response goes out, so an owner who sees the connector act on it finds
    // the entry in kbAnswers(). It is kept even if the send then fails.
    kbAnswers_.emplace_back(method, answer.ok());
  }
  send(response);
}

}  // namespace orvane::devhost
