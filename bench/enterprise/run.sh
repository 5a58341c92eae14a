#!/bin/sh
# The master server against nginx on loopback, both started here in one run:
# requests per second of GET /api/health and of a child's signed
# /api/sync/data carrying a 2.7 MB snapshot sealed for it, 50 concurrent
# clients of our own load client (one request per connection, each signed
# with a fresh nonce; nginx gets the same requests and serves static files of
# the same sizes with keepalive_timeout 0, like the master). Then the latency
# of a normal request while 200 slow clients hold connections open, and the
# master's CPU for one child's sync and one more pairing at 10, 200 and 1,000
# paired children (Google Benchmark through the master's router). Medians.
# Needs nginx (Debian package); BUILD_DIR holds tessaline-bridge and the
# benchmarks (make bench).
set -eu
BUILD=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$BUILD" && pwd)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || { echo "enterprise bench: nginx missing (scripts/install-deps --bench)"; exit 1; }
SCALE="$BUILD/bench/enterprise/master_scale_bench"
[ -x "$SCALE" ] || { echo "enterprise bench: $SCALE missing (make bench)"; exit 1; }
/usr/bin/python3 "$HERE/master_bench.py" "$BUILD/tessaline-bridge" "$SCALE"
# The child's read of a large answer, chunked or not (no nginx needed).
CALL="$BUILD/bench/enterprise/master_call_bench"
[ -x "$CALL" ] && "$CALL" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "master CPU per operation (process CPU time, median of ${TESS_BENCH_REPS:-3}):"
"$SCALE" --benchmark_repetitions="${TESS_BENCH_REPS:-3}" --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^BM_.*_median' || true
