#!/bin/sh
# The IPAM list benchmark: BUILD_DIR (make bench) or the binary itself.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/ipam_list_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/ipam/ipam_list_bench"; else BIN="$ARG"; fi
DIR=$(mktemp -d /tmp/tess-bench-ipam.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
"$BIN" "$DIR/ipam"
