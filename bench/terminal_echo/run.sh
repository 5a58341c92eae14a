#!/bin/sh
# Keystroke echo through the bridge on a quiet session (the input command on
# a fresh and on a kept-alive HTTP connection, and over the page's event
# socket) against OpenSSH's ssh -tt on the same sshd peer in the same run.
# Starts the device peers (a set of its own).
#   bench/terminal_echo/run.sh build
set -eu
ARG=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$(cd "$ARG" && pwd)/tessaline-bridge}"
exec node "$HERE/echo_bench.mjs"
