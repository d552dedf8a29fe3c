#include "stream/stream_aggregator.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/time/clock.h"

namespace orvane {

StreamAggregator::StreamAggregator(UnixClock clock) : clock_(std::move(clock)) {}

StreamAggregator::StreamAggregator() : StreamAggregator(&unixSeconds) {}

StreamIntake StreamAggregator::take(std::string_view params) {
  StreamChunk chunk;
  if (!decodeStreamChunk(params, chunk) || chunk.type != kStreamEventType) return {};
  return {.taken = true, .finalFrame = take(chunk)};
}

std::optional<StreamFrame> StreamAggregator::take(const StreamChunk& chunk) {
  auto it = batches_.find(chunk.chainId);
  if (chunk.done) {
    // The final frame carries the chain's waiting text and this chunk's own, and leaves no
    // batch behind for a later tick to send after it.
    StreamBatch batch;
    if (it != batches_.end()) {
      batch = std::move(it->second);
      batches_.erase(it);
    }
    batch.content += chunk.content;
    batch.reasoning += chunk.reasoning;
    return buildFrame(std::string(chunk.chainId), std::move(batch), true, chunk.finishReason);
  }
  if (chunk.content.empty() && chunk.reasoning.empty()) return std::nullopt;
  // The chain's name is copied only when it starts a batch.
  if (it == batches_.end()) it = batches_.try_emplace(std::string(chunk.chainId)).first;
  it->second.content += chunk.content;
  it->second.reasoning += chunk.reasoning;
  return std::nullopt;
}

std::vector<StreamFrame> StreamAggregator::flushAll(bool force) {
  std::vector<StreamFrame> frames;
  if (batches_.empty()) return frames;
  frames.reserve(batches_.size());
  for (auto& [chainId, batch] : batches_) {
    frames.push_back(buildFrame(chainId, std::move(batch), force, {}));
  }
  // The loop only moved the texts out; without this the hollow entries would still count as
  // pending and go out again as empty frames.
  batches_.clear();
  return frames;
}

StreamFrame StreamAggregator::buildFrame(std::string chainId, StreamBatch batch, bool done,
                                         std::string_view finish) const {
  nlohmann::json data = nlohmann::json::object();
  data["chain_id"] = chainId;
  data["delta"] = std::move(batch.content);
  data["done"] = done;
  data["ts"] = clock_();
  // Left out when empty, unlike "delta", which is present even as the empty text.
  if (!batch.reasoning.empty()) data["reasoning_delta"] = std::move(batch.reasoning);
  if (done && !finish.empty()) data["finish_reason"] = finish;

  StreamFrame frame{.chainId = std::move(chainId), .message = {}};
  frame.message.set("kind", "event").set("topic", "brain.stream").set("data", std::move(data));
  return frame;
}

}  // namespace orvane
