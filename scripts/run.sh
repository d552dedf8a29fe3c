#!/usr/bin/env bash
# Installs what the connector needs, builds it and the developer host (Release, no tests or
# benchmarks), and runs the demo: the developer host starts the connector as its child, plays
# both of its peers and shows both wires as every feature is exercised once. Extra arguments
# go to the demo (e.g. --plain, --skip-idle, --record FILE).
#
# For real use the agent host starts build/orvane-cloud-connector as its child (see README).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF \
  -DORVANE_BENCH=OFF -DORVANE_DEVHOST=ON >&2
ninja -C build orvane-cloud-connector orvane-devhost >&2
exec ./build/orvane-devhost demo --connector ./build/orvane-cloud-connector "$@"
