#include "common/log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "common/time/clock.h"

namespace orvane::log {
namespace {

constexpr Level kMinimumLevel = Level::info;

struct LoggerState {
  std::mutex mu;
  Sink sink;
  std::vector<std::string> secrets;
};

LoggerState& state() {
  static LoggerState s;
  return s;
}

void writeToStderr(std::string_view line) {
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
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '=' || c == '\\') return true;
  }
  return false;
}

// How a secret is found in a value. A secret shorter than kHiddenAnywhere ("t", "pw",
// "2024", "admin") is a piece of countless words, numbers and paths: hiding every such piece
// garbles the log ("h[hidden][hidden]ps://") and, by where the marks fall, tells the reader
// which text the secret is. So a short secret is hidden where it stands on its own, as a
// value written by itself ("token=t", "user:t@proxy", "Bearer t", "t"), and left where it is
// the inside of a longer run of letters, digits and '_' (bytes of multi-byte letters among
// them), where nothing tells it from the run's ordinary text. From kHiddenAnywhere bytes on a
// secret is hidden wherever it occurs: such a string is seldom a piece of ordinary text, and
// where one shows up glued to other text (in a path, a query, a run of base64) it is most
// likely the secret itself.
constexpr size_t kHiddenAnywhere = 6;

bool isWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' ||
         b >= 0x80;
}

bool hidesOccurrence(std::string_view value, size_t pos, std::string_view secret) {
  if (secret.size() >= kHiddenAnywhere) return true;
  const size_t end = pos + secret.size();
  // An edge of the secret that is no word byte (":pw", "-x-") is a boundary by itself.
  if (isWordByte(secret.front()) && pos > 0 && isWordByte(value[pos - 1])) return false;
  if (isWordByte(secret.back()) && end < value.size() && isWordByte(value[end])) return false;
  return true;
}

// Every byte of every occurrence to hide is found in the value as given, and each stretch of
// them becomes one mark: secrets that overlap or begin with one another leave no piece of
// either in sight, and no secret is looked for inside a mark.
std::string maskSecrets(std::string_view value, const std::vector<std::string>& secrets) {
  std::vector<bool> hidden;
  for (const std::string& secret : secrets) {
    for (size_t pos = value.find(secret); pos != std::string_view::npos;
         pos = value.find(secret, pos + 1)) {
      if (!hidesOccurrence(value, pos, secret)) continue;
      if (hidden.empty()) hidden.resize(value.size());
      std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(pos), secret.size(), true);
    }
  }
  if (hidden.empty()) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!hidden[i]) {
      out += value[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "[hidden]";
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
                               std::span<const Attr> attrs,
                               const std::vector<std::string>& secrets) {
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
  return formatMaskedRecord(timestamp, level, msg,
                            std::span<const Attr>(attrs.begin(), attrs.size()), {});
}

void write(Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (level < kMinimumLevel) return;
  const std::string timestamp = localTimestampMillis(std::chrono::system_clock::now());
  auto& s = state();
  std::lock_guard lock(s.mu);
  const std::string line = formatMaskedRecord(timestamp, level, msg, attrs, s.secrets);
  if (s.sink) {
    s.sink(line);
  } else {
    writeToStderr(line);
  }
}

void write(Level level, std::string_view msg, Attrs attrs) {
  write(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}

void setSink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

void setSecrets(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.secrets = std::move(secrets);
}

}  // namespace orvane::log
