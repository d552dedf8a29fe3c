#!/usr/bin/env bash
# Installs what the project needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, the slow ones included; then runs every fuzz
# target for 10 s on its corpus (one per core at a time), so that a decoder that regressed
# fails the run.
#
#   bash scripts/test.sh          the whole run (what CI does)
#   bash scripts/test.sh tsan     the tests under ThreadSanitizer instead (no fuzzing)
#   bash scripts/fuzz.sh [secs]   the fuzz targets, each for a bounded time on its corpus
#
# While coding, the quick run is: ctest --test-dir build-test -LE slow
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ "${1:-}" = "tsan" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE_THREAD=ON \
    -DORVANE_BENCH=OFF
  ninja -C build-tsan -j "$(nproc)"
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
  ctest --test-dir build-tsan --output-on-failure -j 2
  exit 0
fi

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON \
  -DORVANE_BENCH=OFF
# One compiler per core: with more, they crowd each other out of the caches and the build
# takes longer (450 s instead of 510 on 2 cores).
ninja -C build-test -j "$(nproc)"

# The fuzz targets build while the tests run, at a lower priority: the tests mostly wait on
# their peers and timers (the slowest waits out a 45 s write limit), which left the cores idle
# for most of their two minutes.
nice -n 15 bash scripts/fuzz.sh --build-only >build-test/fuzz-build.log 2>&1 &
fuzz_build=$!

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
tests_status=0
ctest --test-dir build-test --output-on-failure -j 3 || tests_status=$?
if ! wait "$fuzz_build"; then
  tail -n 40 build-test/fuzz-build.log >&2
  echo "building the fuzz targets failed (build-test/fuzz-build.log)" >&2
  exit 1
fi
if [ "$tests_status" -ne 0 ]; then exit "$tests_status"; fi

# The package rules, on the binary just built (a few seconds; the release package is built as
# README says): the package holds the connector and its README and nothing else, and its
# dependencies were read from the linked libraries.
rm -rf build-test/package
(cd build-test && cpack -G DEB -B "$PWD/package" >/dev/null)
deb=(build-test/package/orvane-cloud-connector_*.deb)
contents=$(dpkg-deb -c "${deb[0]}" | awk '$1 !~ /^d/ {print $6}')
expected=$'./usr/bin/orvane-cloud-connector\n./usr/share/doc/orvane-cloud-connector/README.md'
if [ "$contents" != "$expected" ]; then
  echo "package contents differ from the expected:" >&2
  echo "$contents" >&2
  exit 1
fi
if ! dpkg-deb -f "${deb[0]}" Depends | grep -q libssl3; then
  echo "package dependencies not read from the linked libraries" >&2
  exit 1
fi

bash scripts/fuzz.sh 10
