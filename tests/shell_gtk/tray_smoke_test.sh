#!/bin/sh
# Runs the real desktop window under a private Xvfb and D-Bus session with a
# StatusNotifierWatcher of the test's own (tray_watcher.py): the tray item
# registers, its Activate shows the hidden window, a watcher that leaves and
# comes back gets the item again, and the menu's quit item ends the process
# with code 0.
#   tray_smoke_test.sh <tessaline executable> <scratch folder>
# Exit 77 (skipped) only when Xvfb is not installed.
set -u
BIN=$1
WORK=$2
HERE=$(dirname "$0")

for tool in dbus-run-session timeout; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool"; exit 1; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio' ||
  { echo "python3-gi is missing (scripts/install-deps installs it)"; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/data" "$WORK/cache" "$WORK/config" "$WORK/runtime"
chmod 700 "$WORK/runtime"

. "$HERE/xvfb.sh"
start_xvfb "$WORK"

# The watcher starts the application and bounds every step itself; the
# timeout only bounds a hang of the whole session.
timeout -k 5 100 dbus-run-session -- \
  env DISPLAY=":$DISPLAY_NUMBER" NO_AT_BRIDGE=1 \
      XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" \
      XDG_RUNTIME_DIR="$WORK/runtime" TESSALINE_DIALOG_RESPONSES='[]' \
      /usr/bin/python3 "$HERE/tray_watcher.py" "$BIN" "$WORK"
