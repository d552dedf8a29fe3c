/*
 * Plays the agent host's end of the pipe: a reader thread takes frames from the child, shows each
 * in the transcript and dispatches it by kind. Answers are stored by id for waitReply, while the
 * connector's own requests are answered on that same thread, by a built-in branch or by the relay
 * handler. The owner's calls and the reader share their state under mu_, and changed_ wakes the
 * waiters. Frames are written with mu_ released.
 */
#include "devhost/bus_side.h"

#include <algorithm>

namespace orvane::devhost {
namespace {

using nlohmann::json;

// A frame on the pipe is its JSON text after a four-byte length.
constexpr size_t kFrameHeader = 4;
// The loop looks at stopping_ only between reads, so this is roughly how long the destructor waits
// for an idle reader.
constexpr std::chrono::milliseconds kReadSlice{100};

}  // namespace

BusSide::BusSide(ConnectorChild::Options options, Transcript& transcript)
    : transcript_(transcript), child_(std::move(options)) {
  reader_ = std::thread([this] { readFrames(); });
}

BusSide::~BusSide() {
  // The thread must be joined here, before the members it uses are destroyed.
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

void BusSide::setRelayHandler(RelayHandler handler) {
  std::lock_guard lock(mu_);
  relayHandler_ = std::move(handler);
}

void BusSide::setChains(json chains) {
  std::lock_guard lock(mu_);
  chains_ = std::move(chains);
}

bool BusSide::send(const json& envelope) {
  // Dumped once, so the size shown matches what is written: {"id":1} is 8 bytes of text and is
  // shown as 12.
  const std::string text = envelope.dump();
  // Shown before it goes, so that the answer never comes first in the transcript.
  transcript_.message(Link::bus, Direction::toConnector, envelope, text.size() + kFrameHeader);
  if (child_.writeFrameText(text)) return true;
  transcript_.note("(not written: the connector's standard input is closed)");
  return false;
}

std::optional<std::string> BusSide::request(const std::string& method, const json& params) {
  std::string id;
  {
    // Held for the counter only; send() then runs unlocked, so the reader can go on storing
    // replies.
    std::lock_guard lock(mu_);
    id = "bus-" + std::to_string(nextId_++);
  }
  // Started before the write, because the answer may arrive before send() returns.
  roundTrips_.sent(id);
  const json envelope = {
      {"jsonrpc", "2.0"}, {"id", id}, {"kind", "REQUEST"}, {"method", method}, {"params", params}};
  if (!send(envelope)) return std::nullopt;
  return id;
}

// The subscription id is built from the type, so it equals the one handed out at "event.subscribe"
// only when the pattern was that exact type. Whether the connector has subscribed is not checked.
bool BusSide::deliver(const std::string& type, const json& data) {
  return send(
      {{"jsonrpc", "2.0"},
       {"kind", "EVENT"},
       {"method", "event.deliver"},
       {"params",
        {{"subscription_id", "sub-" + type}, {"event", {{"type", type}, {"data", data}}}}}});
}

std::optional<Frame> BusSide::waitReply(const std::string& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The condition is tested before the first wait, so a reply that came earlier is returned at
  // once. It stays in the map and can be fetched again.
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.count(id) != 0; })) {
    return std::nullopt;
  }
  return replies_[id];
}

std::optional<std::chrono::microseconds> BusSide::roundTrip(const std::string& id) const {
  return roundTrips_.of(id);
}

bool BusSide::waitSubscribed(const std::string& pattern, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    // Patterns are compared as plain text: waiting for "a.b" is not satisfied by a subscription to
    // "a.*".
    return std::find(subscriptions_.begin(), subscriptions_.end(), pattern) != subscriptions_.end();
  });
}

size_t BusSide::toolsRegistered() const {
  std::lock_guard lock(mu_);
  return toolsRegistered_;
}

size_t BusSide::chainListCalls() const {
  std::lock_guard lock(mu_);
  return chainListCalls_;
}

std::vector<Frame> BusSide::relayed() const {
  std::lock_guard lock(mu_);
  return relayed_;
}

void BusSide::readFrames() {
  while (!stopping_) {
    auto frame = child_.readFrame(kReadSlice);
    if (!frame) {
      // No frame means either a quiet slice or the end of the output; only the end finishes the
      // thread.
      if (child_.stdoutEnded()) return;
      continue;
    }
    transcript_.message(Link::bus, Direction::fromConnector,
                        frame->json.is_discarded() ? json(frame->text) : frame->json,
                        frame->text.size() + kFrameHeader);
    dispatch(*frame);
  }
}

bool BusSide::reply(const Frame& request, const json& result) {
  return send({{"jsonrpc", "2.0"},
               {"id", request.json.value("id", json())},
               {"kind", "RESPONSE"},
               {"result", result}});
}

void BusSide::dispatch(const Frame& frame) {
  const std::string kind = frame.kind();
  const std::string method = frame.method();
  if (kind == "RESPONSE" || kind == "ERROR") {
    // Closed before the reply becomes visible, so a caller returning from waitReply finds the
    // round trip already measured.
    roundTrips_.answered(frame.id());
    {
      std::lock_guard lock(mu_);
      replies_[frame.id()] = frame;
    }
    changed_.notify_all();
    return;
  }
  if (kind != "REQUEST") return;

  if (method == "system.hello") {
    if (reply(frame, {{"caps_granted", json::array()}})) helloAnswered_ = true;
  } else if (method == "event.subscribe") {
    const json params = frame.json.value("params", json::object());
    const std::string pattern =
        params.is_object() ? params.value("pattern", std::string()) : std::string();
    // Answered before it is recorded, so waitSubscribed returns only after the reply has been
    // handed to send().
    reply(frame, {{"subscription_id", "sub-" + pattern}});
    {
      std::lock_guard lock(mu_);
      subscriptions_.push_back(pattern);
    }
    changed_.notify_all();
  } else if (method == "chain.list") {
    json chains;
    {
      std::lock_guard lock(mu_);
      ++chainListCalls_;
      chains = chains_;
    }
    changed_.notify_all();
    reply(frame, chains);
  } else if (method == "tool.register") {
    const json params = frame.json.value("params", json::object());
    const size_t count =
        params.is_object() && params.contains("tools") && params["tools"].is_array()
            ? params["tools"].size()
            : 0;
    {
      std::lock_guard lock(mu_);
      // Replaced, not added up: registering 3 tools and then 2 leaves 2.
      toolsRegistered_ = count;
    }
    changed_.notify_all();
    reply(frame, {{"registered", count}});
  } else {
    RelayHandler handler;
    {
      std::lock_guard lock(mu_);
      relayed_.push_back(frame);
      // Copied so that it runs without mu_ and may itself call relayed() or setRelayHandler().
      handler = relayHandler_;
    }
    changed_.notify_all();
    // Runs on the only thread that stores replies: a handler that called waitReply for a new
    // request would block until its timeout.
    Answer answer = handler ? handler(frame) : Answer{{{"handled_by", "orvane-devhost"}}, {}};
    if (answer.error) {
      json error = *answer.error;
      if (!error.contains("retryable")) error["retryable"] = false;
      send({{"jsonrpc", "2.0"},
            {"id", frame.json.value("id", json())},
            {"kind", "ERROR"},
            {"error", error}});
    } else {
      reply(frame, answer.result);
    }
  }
}

}  // namespace orvane::devhost
