#include "common/links/id_source.h"

#include <algorithm>
#include <charconv>

#include "common/time/clock.h"

namespace orvane {

std::string IdSource::next(std::string_view prefix) {
  last_ = std::max(unixNanos(), last_ + 1);
  // Built in place: one allocation, on the path of every relayed request.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, last_).ptr;
  std::string id;
  id.reserve(prefix.size() + static_cast<size_t>(end - digits));
  id.append(prefix).append(digits, end);
  return id;
}

}  // namespace orvane
