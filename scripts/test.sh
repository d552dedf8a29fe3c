#!/usr/bin/env bash
# Installs what the project needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, the slow ones included; beside them, at the
# lowest priority, builds every fuzz target and runs each for 10 s on its corpus (one per core
# at a time), so that a decoder that regressed fails the run; last, checks the package rules.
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

# The fuzz targets build and run at the lowest priority from the start, beside the sanitizer
# build and the tests: the build leaves cores idle at its end, and the tests mostly wait on their
# peers and timers (the slowest waits out a 45 s write limit). Each target still runs its 10 s.
mkdir -p build-fuzz
nice -n 19 bash scripts/fuzz.sh 10 >build-fuzz/test-run.log 2>&1 &
fuzzing=$!
trap 'kill "$fuzzing" 2>/dev/null || true' EXIT

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON \
  -DORVANE_BENCH=OFF
# One compiler per core: with more, they crowd each other out of the caches and the build
# takes longer (450 s instead of 510 on 2 cores).
ninja -C build-test -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
tests_status=0
ctest --test-dir build-test --output-on-failure -j 3 || tests_status=$?
fuzz_status=0
wait "$fuzzing" || fuzz_status=$?
cat build-fuzz/test-run.log
if [ "$fuzz_status" -ne 0 ]; then
  echo "fuzzing failed or found something (build-fuzz/test-run.log)" >&2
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

