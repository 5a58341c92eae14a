#!/bin/bash
# The prefix scan of a loopback /20 at concurrency 50 against `nmap -sn` with
# 50 probes in flight, in the same run, inside a private network namespace
# (its loopback only). Medians of several runs and their ratio.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/ipam_scan_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/ipam_scan/ipam_scan_bench"; else BIN="$ARG"; fi
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
REPS=${TESS_BENCH_REPS:-5}
PREFIX=${TESS_BENCH_PREFIX:-127.0.0.0/20}
if [ "$(id -u)" != 0 ]; then echo "ipam scan bench: needs root, skipped"; exit 0; fi
if ! command -v nmap >/dev/null; then echo "ipam scan bench: nmap missing (scripts/install-deps), skipped"; exit 0; fi

exec unshare -n /bin/bash -s "$BIN" "$REPS" "$PREFIX" <<'INNER'
set -eu
BIN=$1 REPS=$2 PREFIX=$3
ip link set lo up
DATA=$(mktemp -d /tmp/tess-bench-scan.XXXXXX)
trap 'rm -rf "$DATA"' EXIT
median() { /usr/bin/python3 -c 'import sys,statistics; v=[float(x) for x in sys.stdin.read().split()]; print("%.1f" % statistics.median(v))'; }
ours=$(XDG_DATA_HOME="$DATA" "$BIN" "$PREFIX" 50 "$REPS")
theirs=()
for _ in $(seq 1 "$REPS"); do
  t0=$(date +%s%N)
  up=$(nmap -sn -n --min-parallelism 50 --max-parallelism 50 "$PREFIX" -oG - | grep -c 'Status: Up' || true)
  t1=$(date +%s%N)
  theirs+=("$(( (t1 - t0) / 1000000 ))")
done
m_ours=$(echo "$ours" | awk '{print $2}' | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
alive=$(echo "$ours" | awk '{print $4; exit}')
events=$(echo "$ours" | awk '{print $6; exit}')
echo "prefix scan $PREFIX, concurrency 50, $REPS runs: core ${m_ours} ms ($alive alive, $events events); nmap -sn ${m_theirs} ms ($up up); ratio $(/usr/bin/python3 -c "print('%.2f' % ($m_ours/$m_theirs))")"
INNER
