// Writes every message of both wires to a file as JSON lines, for replay and inspection:
// {"at":"2026-12-17T09:00:00.123Z","direction":"to_connector","link":"cloud","message":{...}}
// Secrets are masked as in the transcript. The file is created anew (mode 0600: it holds
// whatever the agent and the cloud host said) and flushed after each line, so that it is
// whole up to the last message when the process is stopped.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "devhost/wire_text.h"

namespace orvane::devhost {

class Recorder {
 public:
  static Result<std::unique_ptr<Recorder>> open(const std::string& path);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Not thread-safe by itself: the transcript calls it under its lock.
  void write(Link link, Direction direction, const nlohmann::json& message);

  // The line for one message, without the line feed (exposed for its tests).
  static std::string lineFor(const std::string& at, Link link, Direction direction,
                             const nlohmann::json& message);

 private:
  explicit Recorder(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace orvane::devhost
