// The JSON reading and writing rules against nlohmann/json, the parser underneath them:
// whatever it accepts (valid UTF-8, nesting within the limit) we accept as the same value;
// what we accept beyond that is only what our rules repair; written text always reads back
// as the value written; nesting beyond the limit is refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json/dumped_form.h"
#include "common/json/json_text.h"
#include "fuzz_check.h"
#include "support/first_json_value.h"

namespace {

namespace json = orvane::json;
using Json = nlohmann::json;

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return i + k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    const unsigned c = b(0);
    size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = cont(1) ? 2 : 0;
    } else if (c == 0xE0) {
      n = cont(1, 0xA0) && cont(2) ? 3 : 0;
    } else if (c == 0xED) {
      n = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (c >= 0xE1 && c <= 0xEF) {
      n = cont(1) && cont(2) ? 3 : 0;
    } else if (c == 0xF0) {
      n = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      n = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (c == 0xF4) {
      n = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The deepest nesting of brackets outside strings in a text that scanned as one value.
size_t nestingDepth(std::string_view value) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool hasMarkup(std::string_view text) {
  return text.find_first_of("<>&") != std::string_view::npos;
}

// What json::dump writes reads back as the same value, and is already in compact form.
void checkDumpReadsBack(const Json& value) {
  const std::string text = json::dump(value);
  FUZZ_CHECK(!hasMarkup(text));
  auto span = json::scanValue(text);
  FUZZ_CHECK(span);
  FUZZ_CHECK(span->end == text.size());
  FUZZ_CHECK(span->copiesAsIs());
  auto back = json::parse(text);
  FUZZ_CHECK(back);
  FUZZ_CHECK(*back == value);
}

void checkAgainstNlohmann(std::string_view text) {
  const Json theirs = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto ours = json::parse(text);
  auto span = json::scanValue(text);

  // nlohmann/json also skips a byte order mark, which a peer's JSON text must not start with,
  // and takes a NUL byte for the end of the text, where we see trailing data.
  if (!text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
      !theirs.is_discarded() && isValidUtf8(text) && nestingDepth(text) <= json::kMaxDepth) {
    FUZZ_CHECK(ours);
    FUZZ_CHECK(*ours == theirs);
  }
  if (ours && theirs.is_discarded()) {
    // Only a repair (invalid UTF-8, a lone surrogate escape) makes us accept more.
    FUZZ_CHECK(span);
    FUZZ_CHECK(span->needsRepair);
  }
  if (span)
    FUZZ_CHECK(nestingDepth(text.substr(span->begin, span->end - span->begin)) <= json::kMaxDepth);
  if (ours) checkDumpReadsBack(*ours);
}

// A scanned value written in compact form is a fixed point of compaction and reads as the
// value itself (repaired where it needed repair).
void checkCompactForm(std::string_view text) {
  auto span = json::scanValue(text);
  if (!span) return;
  const std::string_view value = text.substr(span->begin, span->end - span->begin);
  std::string compact;
  json::appendCompact(compact, value);
  if (span->copiesAsIs()) FUZZ_CHECK(compact == value);

  auto again = json::scanValue(compact);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->end == compact.size());
  FUZZ_CHECK(again->copiesAsIs());
  FUZZ_CHECK(isValidUtf8(compact));
  FUZZ_CHECK(!hasMarkup(compact));

  auto fromValue = json::parseFirstValue(text);
  auto fromCompact = json::parse(compact);
  FUZZ_CHECK(fromValue.ok() == fromCompact.ok());  // only a number out of range fails here
  if (fromValue) FUZZ_CHECK(*fromValue == *fromCompact);
}

bool hasDigitRun(std::string_view text, size_t length) {
  size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= length) return true;
  }
  return false;
}

// A text taken to be in dumped form is exactly what its tree writes; and what a tree writes
// is taken to be in dumped form unless it holds a number the check leaves to the tree (a
// fraction, an exponent, a long run of digits, or "-0", the text of a floating-point -0).
void checkDumpedForm(std::string_view text) {
  if (json::isInDumpedForm(text)) {
    auto tree = json::parse(text);
    FUZZ_CHECK(tree);
    FUZZ_CHECK(json::dump(*tree) == text);
  }
  auto tree = json::parse(text);
  if (!tree) return;
  const std::string dumped = json::dump(*tree);
  if (dumped.find_first_of(".eE") == std::string::npos && !hasDigitRun(dumped, 19) &&
      dumped.find("-0") == std::string::npos) {
    FUZZ_CHECK(json::isInDumpedForm(dumped));
  }
}

// Any bytes as a string: written by both writers, read back as the same text once repaired.
void checkStringWriters(std::string_view bytes) {
  std::string quoted;
  json::appendString(quoted, bytes);
  FUZZ_CHECK(isValidUtf8(quoted));
  FUZZ_CHECK(!hasMarkup(quoted));
  size_t pos = 0;
  auto decoded = json::decodeString(quoted, pos);
  FUZZ_CHECK(decoded);
  FUZZ_CHECK(pos == quoted.size());
  FUZZ_CHECK(isValidUtf8(*decoded));

  const std::string dumped = json::dump(Json(std::string(bytes)));
  auto back = json::parse(dumped);
  FUZZ_CHECK(back);
  FUZZ_CHECK(back->is_string());
  FUZZ_CHECK(isValidUtf8(back->get_ref<const std::string&>()));

  if (isValidUtf8(bytes)) {
    FUZZ_CHECK(*decoded == bytes);
    FUZZ_CHECK(dumped == quoted);
    FUZZ_CHECK(*back == bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkAgainstNlohmann(input);
  checkCompactForm(input);
  checkDumpedForm(input);
  checkStringWriters(input);
  return 0;
}
