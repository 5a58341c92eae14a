#!/bin/sh
# Browser tests against the bridge: headless Debian chromium driven by
# playwright-core from ui/node_modules, one node:test file per page flow,
# a few files at a time (tests/e2e/runner.mjs).
#   tests/e2e/run.sh [BUILD_DIR [FILE...]]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
[ $# -gt 0 ] && shift
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
export TESS_ROOT="$ROOT"
export TESSALINE_BRIDGE_BIN="${TESSALINE_BRIDGE_BIN:-$BUILD/tessaline-bridge}"
if [ ! -x "$TESSALINE_BRIDGE_BIN" ]; then
    echo "e2e: $TESSALINE_BRIDGE_BIN not found: run make build first" >&2
    exit 1
fi
if [ ! -d "$ROOT/ui/node_modules/playwright-core" ]; then
    echo "e2e: ui/node_modules/playwright-core missing: run scripts/install-deps (npm ci in ui/)" >&2
    exit 1
fi
exec node "$ROOT/tests/e2e/runner.mjs" "$BUILD" "$@"
