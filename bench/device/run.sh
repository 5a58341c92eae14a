#!/bin/sh
# Compares the core's SSH sessions and runs with OpenSSH's client against the
# same loopback sshd.
set -eu
# Takes the build folder (make bench) or the benchmark binary itself.
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/device_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/device/device_bench"; else BIN="$ARG"; fi
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=$(mktemp -d /tmp/tess-bench-peers.XXXXXX)
trap '"$HERE/../../tests/peers/device-peers" stop "$DIR"; rm -rf "$DIR"' EXIT
eval "$("$HERE/../../tests/peers/device-peers" start "$DIR" | grep '^SSH_PORT=')"
"$BIN" "$DIR" "$SSH_PORT" 2>&1 | grep -v '^\[SSH'
