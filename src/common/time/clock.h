// Wall-clock readings in the forms the wire formats use.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane {

// Unix time in whole seconds, the "ts" of every message that carries one.
int64_t unixSeconds();

// Unix time in nanoseconds, the numeric tail of the ids this process makes.
int64_t unixNanos();

// Local time in RFC 3339 with milliseconds and offset, e.g. 2026-12-17T01:02:03.456+01:00
// ("Z" when the offset is zero).
std::string localTimestampMillis(std::chrono::system_clock::time_point t);

}  // namespace orvane
