#!/bin/sh
# The master server against nginx on loopback, both started here in one run:
# requests per second of GET /api/health and of an authenticated
# /api/sync/data carrying a 2 MB snapshot, 50 concurrent wrk clients; nginx
# serves static files of the same sizes with keepalive_timeout 0 (one request
# per connection, like the master). Then the latency of a normal request
# while 200 slow clients hold connections open. Medians of several runs.
# Needs wrk and nginx (Debian packages); BUILD_DIR holds tessaline-bridge.
set -eu
BUILD=${1:?usage: run.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in wrk nginx; do
  command -v $tool >/dev/null 2>&1 || [ -x /usr/sbin/$tool ] || { echo "enterprise bench: $tool missing (scripts/install-deps --bench)"; exit 1; }
done
exec /usr/bin/python3 "$HERE/master_bench.py" "$(cd "$BUILD" && pwd)/tessaline-bridge"
