#!/bin/sh
# The scripted CLI device's diagnosis collection (the five approved reads)
# through the core, against one `ssh -tt` running the same commands on the
# same sshd peer in the same run; then the whole diagnosis in the page, from
# the approval to the answer. Starts the device peers (a set of its own).
#   bench/collector/run.sh build
# TESS_COLLECTOR_BASELINE_BIN=PATH also times the reads on another bridge
# binary (an older build: a login per command only).
set -eu
ARG=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$(cd "$ARG" && pwd)/tessaline-bridge}"
exec node "$HERE/collector_bench.mjs"
