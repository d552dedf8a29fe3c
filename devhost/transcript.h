// The developer host's running account of both wires: one line per message as it passes
// ("+1.204s  conn → cloud  event brain.stream  {...}"), the demo's checks and notes, a tally
// of messages and bytes each way, and, when a recorder is attached, every message as a JSON
// line. Colour only when asked (the caller knows whether the output is a terminal).
//
// Thread-safe: both peers report from their own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "devhost/recorder.h"
#include "devhost/wire_text.h"

namespace orvane::devhost {

struct TrafficCount {
  size_t messages = 0;
  size_t bytes = 0;
};

class Transcript {
 public:
  Transcript(std::ostream& out, bool colour);

  // Also write every message to `recorder` (not owned; outlives the transcript's use).
  void attach(Recorder* recorder);
  // Lines of this link are counted and recorded but not printed (a busy stream, say).
  void setQuiet(Link link, bool quiet);

  // One message on a wire; `bytes` is its size there (the frame or WebSocket text).
  void message(Link link, Direction direction, const nlohmann::json& message, size_t bytes);
  // A line of the demo's own: a heading, a note, or a check that passed or failed.
  void heading(std::string_view text);
  void note(std::string_view text);
  void check(bool passed, std::string_view what, std::string_view detail = {});

  std::map<std::pair<Link, Direction>, TrafficCount> traffic() const;
  std::chrono::steady_clock::time_point started() const { return started_; }

  // The formatted line for a message, without the line feed (exposed for its tests).
  static std::string formatMessage(double seconds, Link link, Direction direction,
                                   const nlohmann::json& message, bool colour);

 private:
  void writeLine(const std::string& line);
  double elapsed() const;

  std::ostream& out_;
  const bool colour_;
  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mu_;
  Recorder* recorder_ = nullptr;
  std::map<Link, bool> quiet_;
  std::map<std::pair<Link, Direction>, TrafficCount> traffic_;
};

}  // namespace orvane::devhost
