#!/bin/sh
# The IPAM benchmarks: BUILD_DIR (make bench) or the list binary itself.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/ipam_list_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/ipam/ipam_list_bench"; else BIN="$ARG"; fi
DIR=$(mktemp -d /tmp/tess-bench-ipam.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
"$BIN" "$DIR/ipam"
SYNC="$(dirname "$BIN")/ipam_sync_bench"
[ -x "$SYNC" ] && "$SYNC" "$DIR/sync"
