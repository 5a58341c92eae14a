#!/bin/sh
# The device store in the page against the bridge: 2,000 devices, list and edit.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$(cd "$ARG" && pwd)/tessaline-bridge}"
exec node "$HERE/inventory_bench.mjs"
