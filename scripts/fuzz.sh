#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each on its corpus for a bounded
# time (seconds per target, default 30), as many at once as there are cores. Fails when a
# target finds something; the input that broke it is kept in build-fuzz/findings/<target>/.
# Needs clang and libFuzzer (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
targets=(base64_fuzz frames_fuzz json_fuzz cloud_message_fuzz cloud_url_fuzz inbound_upload_fuzz
  kb_answer_fuzz file_download_fuzz)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF
ninja -C build-fuzz -j "$(nproc)" "${targets[@]}"

# A quarantine of 16 MiB still holds every block freed while one input runs, which is where a
# use after free would be; the default 256 MiB made every run touch fresh pages and halved the
# rate of the allocation-heavy targets.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# Room for what each input is, no more: longer inputs only slow runs down.
extra_options() {
  case "$1" in
    json_fuzz) echo "-max_len=2100" ;; # nesting just past the depth limit
    frames_fuzz) echo "-max_len=4096" ;; # several frames, a few cut short
    cloud_message_fuzz | inbound_upload_fuzz) echo "-max_len=2048" ;;
    kb_answer_fuzz) echo "-max_len=1024" ;;
    cloud_url_fuzz) echo "-max_len=512" ;;
    file_download_fuzz) echo "-max_len=256" ;; # a path
  esac
}

# Runs one target on its corpus; its log and findings stay in build-fuzz/.
run_target() {
  local target="$1"
  # New inputs go to a scratch corpus; the seeds in fuzz/corpus/ stay as written.
  local work="build-fuzz/corpus/$target"
  local findings="build-fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  # shellcheck disable=SC2046
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" $(extra_options "$target") \
    "$work" "fuzz/corpus/$target" 2>"build-fuzz/$target.log"
}

# One target per core at a time: each is a single process.
parallel="$(nproc)"
declare -A running=()
failed=()
# Reports the target that process $1 ran, which ended with status $2.
report() {
  local target="${running[$1]}"
  unset "running[$1]"
  if [ "$2" -ne 0 ]; then
    tail -n 40 "build-fuzz/$target.log"
    failed+=("$target")
  fi
  echo "== $target: $(grep -E '^#[0-9]+[[:space:]]+DONE|^Done' "build-fuzz/$target.log" || true)"
}
# Waits for whichever running target ends first.
reap_one() {
  local ended status=0
  wait -n -p ended "${!running[@]}" || status=$?
  report "$ended" "$status"
}
for target in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$parallel" ]; do reap_one; done
  run_target "$target" &
  running[$!]="$target"
done
while [ "${#running[@]}" -gt 0 ]; do reap_one; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found something in: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"
