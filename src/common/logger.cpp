/*
 * Turns a log call into one finished line and hands it to the sink, or to standard error when none
 * is set. The sink and the secrets live in one shared state behind a mutex, which write holds from
 * formatting until the line is out, so lines from different threads do not mix. String values are
 * masked first and quoted second. Formatting ends before write returns, so the views in the
 * attributes need to live only that long.
 */
#include "common/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "common/clock.h"

namespace orvane::log {
namespace {

constexpr Level kMinimumLevel = Level::info;

struct LoggerState {
  std::mutex mu;
  Sink sink;
  std::vector<std::string> secrets;
};

// Built on the first call, so logging already works while other static objects are being
// initialised.
LoggerState& state() {
  static LoggerState s;
  return s;
}

void writeToStderr(std::string_view line) {
  // One call may take only part of the line, so the rest is offered again until nothing is left.
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    line.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes from 0x80 up do not force quotes, so UTF-8 text stays bare.
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '=' || c == '\\') return true;
  }
  return false;
}

std::string maskSecrets(std::string_view value, const std::vector<std::string>& secrets) {
  std::string out(value);
  for (const auto& secret : secrets) {
    // An empty text matches at every position, so the loop below would insert masks without end.
    if (secret.empty()) continue;
    // The search resumes behind the mask, whose length is 8: with the secret "abc", "xabcy"
    // becomes "x[hidden]y" and the search goes on at 9. Resuming at `pos` would loop forever on a
    // secret that is itself part of the mask.
    for (size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + 8)) {
      out.replace(pos, secret.size(), "[hidden]");
    }
  }
  return out;
}

void appendAttrValue(std::string& out, const Value& value,
                     const std::vector<std::string>& secrets) {
  if (const auto* s = std::get_if<std::string_view>(&value.v)) {
    // Masked before quoting, so that an escape can never split a secret out of sight.
    if (secrets.empty()) {
      appendValue(out, *s);
    } else {
      appendValue(out, maskSecrets(*s, secrets));
    }
  } else if (const auto* i = std::get_if<int64_t>(&value.v)) {
    out += std::to_string(*i);
  } else {
    out += std::get<bool>(value.v) ? "true" : "false";
  }
}

std::string formatMaskedRecord(std::string_view timestamp, Level level, std::string_view msg,
                               Attrs attrs, const std::vector<std::string>& secrets) {
  std::string line;
  line.reserve(96 + msg.size());
  line += "time=";
  line += timestamp;
  line += " level=";
  line += levelName(level);
  line += " msg=";
  appendValue(line, msg);
  for (const Attr& attr : attrs) {
    line += ' ';
    line += attr.key;
    line += '=';
    appendAttrValue(line, attr.value, secrets);
  }
  line += '\n';
  return line;
}

}  // namespace

void appendValue(std::string& out, std::string_view value) {
  if (!needsQuoting(value)) {
    out += value;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // For example, 0x1b is written as \x1b. `c` has to be unsigned, or bytes from 0x80 up
        // could count as negative and land here.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string formatRecord(std::string_view timestamp, Level level, std::string_view msg,
                         Attrs attrs) {
  return formatMaskedRecord(timestamp, level, msg, attrs, {});
}

void write(Level level, std::string_view msg, Attrs attrs) {
  // Levels compare in their declared order; a dropped record costs neither a timestamp nor the
  // lock.
  if (level < kMinimumLevel) return;
  const std::string timestamp = localTimestampMillis(std::chrono::system_clock::now());
  auto& s = state();
  std::lock_guard lock(s.mu);
  const std::string line = formatMaskedRecord(timestamp, level, msg, attrs, s.secrets);
  if (s.sink) {
    // Runs with the mutex held, so a sink must not log or call setSink or setSecrets itself.
    s.sink(line);
  } else {
    writeToStderr(line);
  }
}

void setSink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

void setSecrets(std::vector<std::string> secrets) {
  // Longest first, so that a secret that begins with another is never half shown.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.secrets = std::move(secrets);
}

}  // namespace orvane::log
