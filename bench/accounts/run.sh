#!/bin/sh
# Runs the accounts benchmark: BUILD_DIR (make bench) or the binary itself.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/accounts_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/accounts/accounts_bench"; else BIN="$ARG"; fi
DIR=$(mktemp -d /tmp/tess-bench-accounts.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
XDG_DATA_HOME="$DIR" "$BIN"
