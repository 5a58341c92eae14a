#!/bin/sh
# A 50 MB cat through an interactive SSH session into the page's terminal
# (headless chromium through the bridge), against OpenSSH's own client in the
# same run, with keystroke echo in a second terminal and the page's memory
# during the flood. Starts the device peers (a set of its own, beside any
# other run's).
#   bench/terminal_flood/run.sh build
set -eu
ARG=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$(cd "$ARG" && pwd)/tessaline-bridge}"
exec node "$HERE/flood_bench.mjs"
