// Bounds for waits in tests. They are set for a plain or AddressSanitizer build; a build
// that runs the code many times slower (ThreadSanitizer) stretches every bound on a wait
// for something to happen by kTimeScale, so that a slow build is not taken for a fault.
// Spans in which something must NOT happen are left as they are.
#pragma once

#ifndef ORVANE_TEST_TIME_SCALE
#define ORVANE_TEST_TIME_SCALE 1
#endif

namespace orvane::test {

inline constexpr int kTimeScale = ORVANE_TEST_TIME_SCALE;

template <class Duration>
constexpr Duration scaled(Duration bound) {
  return bound * kTimeScale;
}

}  // namespace orvane::test
