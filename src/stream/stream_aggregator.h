// Batches the model's output deltas per chain: the text that arrives for a chain between two
// flushes goes out as one "brain.stream" frame, and a chain's final chunk goes out at once,
// carrying whatever of the chain was still unsent. It only decides what to send; the caller
// sends the frames it hands out, in the order it hands them out, so that the "delta" texts
// of a chain's frames, joined, equal its "content" texts joined in arrival order.
//
// Not thread-safe: it lives on the event-loop thread, where taking a final chunk and building
// its frame happen in one step, so no periodic flush can come between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/json_object.h"
#include "stream/event_delivery.h"

namespace orvane {

// The not yet sent text of one chain.
struct StreamBatch {
  std::string content;
  std::string reasoning;

  bool empty() const { return content.empty() && reasoning.empty(); }
};

// One "brain.stream" message, ready for the cloud host, with the chain it belongs to.
struct StreamFrame {
  std::string chainId;
  JsonObject message;
};

// What became of one "event.deliver" offered to the aggregator.
struct StreamIntake {
  bool taken = false;                     // it was a stream event and is consumed
  std::optional<StreamFrame> finalFrame;  // the chain's last frame, to be sent at once
};

class StreamAggregator {
 public:
  using UnixClock = std::function<int64_t()>;  // the "ts" of each frame

  explicit StreamAggregator(UnixClock clock);
  StreamAggregator();

  // Takes the params of an "event.deliver" frame when it holds a "brain.llm.stream" event.
  StreamIntake take(std::string_view params);

  // Takes a decoded chunk of the stream type.
  std::optional<StreamFrame> take(const StreamChunk& chunk);

  // The frames of every chain with text waiting, each chain's batch removed. With `force`
  // every batch goes out as final.
  std::vector<StreamFrame> flushAll(bool force = false);

  // Chains whose text waits for the next flush.
  size_t pendingChains() const { return batches_.size(); }

 private:
  StreamFrame buildFrame(std::string chainId, StreamBatch batch, bool done,
                         std::string_view finish) const;

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  UnixClock clock_;
  // Only chains with text waiting have an entry: a chunk without text that is not final adds
  // none, and a flush removes what it sends, so a tick costs nothing for idle chains.
  std::unordered_map<std::string, StreamBatch, TextHash, std::equal_to<>> batches_;
};

}  // namespace orvane
