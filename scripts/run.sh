#!/usr/bin/env bash
# Installs what the connector needs, builds it, and runs it. The connector talks to the
# agent host's plugin bus on its standard input and output, so the host starts this
# (or the built binary, build/orvane-cloud-connector) as its child process.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >&2
ninja -C build orvane-cloud-connector >&2
exec ./build/orvane-cloud-connector
