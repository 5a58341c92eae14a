# Sourced by the desktop smoke tests: starts a private Xvfb on a free display
# and sets DISPLAY_NUMBER; it is stopped when the test's shell exits.
#   start_xvfb <scratch folder>
# Needs $WORK; exits 77 (skipped) only when Xvfb is not installed.

XVFB_PID=
stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
}

start_xvfb() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "Xvfb is not installed: skipping the desktop smoke test"
    exit 77
  fi
  trap stop_xvfb EXIT
  trap 'exit 1' HUP INT PIPE TERM
  # Xvfb picks a free display and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  i=0
  while [ "$i" -lt 100 ] && ! grep -q '[0-9]' "$1/display" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  DISPLAY_NUMBER=$(tr -dc '0-9' <"$1/display")
  if [ -z "$DISPLAY_NUMBER" ]; then
    echo "Xvfb did not start:"
    cat "$1/xvfb.log"
    exit 1
  fi
}
