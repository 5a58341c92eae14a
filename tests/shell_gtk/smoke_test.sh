#!/bin/sh
# Starts the real desktop window under a private Xvfb and D-Bus session and
# checks that the page loaded from the asset table and that one of its core
# commands was answered and delivered back to it. No StatusNotifierWatcher
# is on that bus, so the tray falls back to the GtkStatusIcon.
#   smoke_test.sh <tessaline executable> <scratch folder> <a PNG image>
# Exit 77 (skipped) only when Xvfb is not installed.
set -u
BIN=$1
WORK=$2
PROBE_IMAGE=$3

for tool in dbus-run-session timeout; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool"; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK/data" "$WORK/cache" "$WORK/config" "$WORK/runtime"
chmod 700 "$WORK/runtime"

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$WORK"

# A real image on disk: the page must not be able to load it by file:// URL.
cp "$PROBE_IMAGE" "$WORK/probe.png" || exit 1

# The application ends itself in smoke mode; the timeouts only bound a hang.
timeout -k 5 100 dbus-run-session -- \
  env DISPLAY=":$DISPLAY_NUMBER" NO_AT_BRIDGE=1 \
      XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" \
      XDG_RUNTIME_DIR="$WORK/runtime" TESSALINE_SMOKE=1 TESSALINE_DIALOG_RESPONSES='[]' \
      TESSALINE_SMOKE_FILE_PROBE="$WORK/probe.png" \
      timeout -k 5 90 "$BIN" >"$WORK/stdout.log" 2>"$WORK/stderr.log"
RC=$?

fail() {
  echo "FAILED: $1 (exit code $RC)"
  echo "--- stdout"; cat "$WORK/stdout.log"
  echo "--- stderr"; cat "$WORK/stderr.log"
  exit 1
}

grep -q '^\[Smoke\] served /index.html from /index.html (text/html)$' "$WORK/stdout.log" ||
  fail "index.html was not served from the asset table"
grep -q '^\[Smoke\] served /assets/.*\.js from /assets/.*\.js (text/javascript)$' "$WORK/stdout.log" ||
  fail "no script of the page was served from the asset table"
grep -q '^\[Smoke\] page loaded: tessaline://localhost/index.html$' "$WORK/stdout.log" ||
  fail "the page did not finish loading under tessaline://localhost"
ANSWERED=$(grep -E '^\[Smoke\] answered [a-z0-9_]+: ' "$WORK/stdout.log" | head -n 1)
[ -n "$ANSWERED" ] || fail "no core command of the page was answered"
grep -q '^\[Smoke\] page received the answer of [a-z0-9_]*$' "$WORK/stdout.log" ||
  fail "the answer did not reach the page"
grep -q '^\[Smoke\] file:// image: refused$' "$WORK/stdout.log" ||
  fail "the page could load a local file by file:// URL"
grep -q '^\[Smoke\] tray: using the GtkStatusIcon$' "$WORK/stdout.log" ||
  fail "without a status notifier watcher the tray did not fall back to the GtkStatusIcon"
grep -q '^\[Smoke\] tray: using the status notifier item$' "$WORK/stdout.log" &&
  fail "the tray used a status notifier item without a watcher"
[ "$RC" -eq 0 ] || fail "the application did not end cleanly"

echo "ok: $ANSWERED"
grep '^\[Smoke\] page received' "$WORK/stdout.log"
exit 0
