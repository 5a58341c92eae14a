#!/bin/sh
# The device store in the page against the bridge: 2,000 devices, list and edit;
# then the core's share of the first list (its batch decryption), when built.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$(cd "$ARG" && pwd)/tessaline-bridge}"
node "$HERE/inventory_bench.mjs"
CORE="$(cd "$ARG" && pwd)/bench/inventory/salted_text_bench"
if [ -x "$CORE" ]; then "$CORE" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true; fi
