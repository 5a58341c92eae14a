#!/bin/sh
# Instruction counts of the repeated synchronisation, which machine load
# does not change: for each build of ipam_sync_bench given, callgrind counts
# fetching and parsing the pages of the repeated run and importing them into
# the store that already holds them, and prints both with their ratio
# (fetch + import) / fetch.
#
#   callgrind_sync.sh BIN [BIN...]
set -eu
[ $# -ge 1 ] || { echo "usage: callgrind_sync.sh BIN [BIN...]" >&2; exit 1; }
DIR=$(mktemp -d /tmp/tess-bench-ipam-callgrind.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

for bin in "$@"; do
  rm -rf "$DIR/run"
  mkdir -p "$DIR/run"
  # A dump before every fetch and every import: the part that ends at the
  # second import holds the repeated run's fetch, the part after it that
  # import.
  nice -n 10 valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
    --dump-before='ipam::fetch_netbox_ipam*' --dump-before='ipam::import_netbox_ipam*' \
    --callgrind-out-file="$DIR/run/cg" "$bin" "$DIR/run/store" 1 > "$DIR/run/log" 2>&1 ||
    [ $? -eq 2 ] || { cat "$DIR/run/log"; exit 1; }
  parts=$(ls "$DIR/run" | sed -n 's/^cg\.\([0-9]*\)$/\1/p' | sort -n | sed "s|^|$DIR/run/cg.|")
  set -- $parts "$DIR/run/cg"
  imports=0
  while [ $# -gt 1 ]; do
    if grep -q '^desc: Trigger: --dump-before=ipam::import_netbox_ipam' "$1"; then
      imports=$((imports + 1))
      [ "$imports" -eq 2 ] && break
    fi
    shift
  done
  fetch=$(sed -n 's/^summary: //p' "$1")
  import=$(callgrind_annotate --inclusive=yes "$2" 2>/dev/null |
    awk '/ipam::import_netbox_ipam\(/ {gsub(",", "", $1); print $1; exit}')
  awk -v b="$bin" -v f="$fetch" -v i="$import" 'BEGIN {
    printf "%s\n  fetch + parse %.1f M, repeated import %.1f M, ratio (fetch + import) / fetch %.3f\n",
      b, f / 1e6, i / 1e6, (f + i) / f }'
done
