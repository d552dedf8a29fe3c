// The one process-wide logger: one line per record on standard error,
//   time=<RFC 3339 local, ms> level=INFO msg=<text> key=value ...
// Values that hold blanks, quotes, '=', backslashes or control characters are written
// double-quoted with backslash escapes, so no value can break a record across lines.
// Registered secrets never reach the output: inside every text value, a secret of 6 bytes or
// more is masked wherever it occurs, a shorter one wherever it is not part of a longer word.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::log {

enum class Level { debug, info, warn, error };

struct Value {
  Value(std::string_view s) : v(s) {}                      // NOLINT: implicit by design
  Value(const std::string& s) : v(std::string_view(s)) {}  // NOLINT
  Value(const char* s) : v(std::string_view(s)) {}         // NOLINT
  Value(bool b) : v(b) {}                                  // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T i) : v(static_cast<int64_t>(i)) {}  // NOLINT

  std::variant<std::string_view, int64_t, bool> v;
};

struct Attr {
  std::string_view key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

void write(Level level, std::string_view msg, Attrs attrs = {});
// The same for a record whose attributes are gathered as it is made.
void write(Level level, std::string_view msg, std::span<const Attr> attrs);
inline void debug(std::string_view msg, Attrs attrs = {}) {
  write(Level::debug, msg, attrs);
}
inline void info(std::string_view msg, Attrs attrs = {}) {
  write(Level::info, msg, attrs);
}
inline void warn(std::string_view msg, Attrs attrs = {}) {
  write(Level::warn, msg, attrs);
}
inline void error(std::string_view msg, Attrs attrs = {}) {
  write(Level::error, msg, attrs);
}

// Where finished lines go; standard error unless a test replaces it. Not thread-safe to
// change while other threads log.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

// Texts that must never be written (the cloud-host token, the upload password, the proxies'
// credentials in each form they are sent in); empty ones are left out.
void setSecrets(std::vector<std::string> secrets);

// Appends `value` to `out` as a record value, quoted when it needs to be.
void appendValue(std::string& out, std::string_view value);

// The whole record line, newline included, without the time check of the minimum level.
std::string formatRecord(std::string_view timestamp, Level level, std::string_view msg,
                         Attrs attrs);

}  // namespace orvane::log
