#!/bin/sh
# Instruction counts of the repeated synchronisation, which machine load
# does not change: for each build of ipam_sync_bench given, callgrind counts
# the repeated run's fetch (HTTP and JSON, on its own thread) and its import
# (the calling thread), which overlap in time, and prints both with their
# ratio import / fetch. Under callgrind the fetch is slow, so the bench is
# told to hold the store as long as the fetch takes.
#
#   callgrind_sync.sh BIN [BIN...]
set -eu
[ $# -ge 1 ] || { echo "usage: callgrind_sync.sh BIN [BIN...]" >&2; exit 1; }
DIR=$(mktemp -d /tmp/tess-bench-ipam-callgrind.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

for bin in "$@"; do
  rm -rf "$DIR/run"
  mkdir -p "$DIR/run"
  # A dump before every sync: the third part is the repeated run.
  IPAM_BENCH_HOLD_MS=3600000 nice -n 10 valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
    --dump-before='ipam::sync_netbox_source*' \
    --callgrind-out-file="$DIR/run/cg" "$bin" "$DIR/run/store" 1 > "$DIR/run/log" 2>&1 ||
    [ $? -eq 2 ] || { cat "$DIR/run/log"; exit 1; }
  inclusive() {  # the inclusive count of function $1 in the repeated run's part
    callgrind_annotate --inclusive=yes "$DIR/run/cg.3" 2>/dev/null |
      awk -v f=":$1" '$1 ~ /^[0-9,]+$/ && index($0, f) {gsub(",", "", $1); print $1; exit}'
  }
  fetch=$(inclusive 'ipam::fetch_netbox_ipam_pages(')
  import=$(inclusive 'ipam::sync_netbox_source(')
  awk -v b="$bin" -v f="$fetch" -v i="$import" 'BEGIN {
    printf "%s\n  fetch + parse %.1f M, import %.1f M, ratio import / fetch %.3f\n",
      b, f / 1e6, i / 1e6, i / f }'
done
