#!/bin/sh
# Memory of the desktop window at the sign-in screen: the process tree's PSS
# (the shell, WebKit's network and web processes) under a private Xvfb and
# D-Bus session, as the desktop smoke test starts it, and the time from start
# to the window being shown. Prints the median of RUNS (default 3) starts,
# then the same with WEBKIT_DISABLE_COMPOSITING_MODE=1 (WebKit's own
# non-composited mode) as the reference in the same run, then one row per
# further argument: environment assignments the application is started with
# (e.g. 'JSC_useJIT=0').
# SHOT=DIR saves what the window shows at the sign-in page, from each row's
# first start, as DIR/<row>.png (window_png.py diff compares two).
#   run.sh BUILD_DIR | PATH/TO/tessaline ['VAR=value ...' ...]
set -u
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/tessaline ['VAR=value ...' ...]}
shift
if [ -d "$ARG" ]; then BIN="$ARG/tessaline"; else BIN="$ARG"; fi
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
RUNS=${RUNS:-3}
SHOT=${SHOT:-}
for tool in Xvfb xwininfo dbus-run-session timeout awk; do
  command -v "$tool" >/dev/null 2>&1 || { echo "shell_memory: missing $tool, skipped"; exit 0; }
done
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/tess-bench-shell.XXXXXX)
. "$HERE/../../tests/shell_gtk/xvfb.sh"
start_xvfb "$WORK"
trap 'stop_xvfb; rm -rf "$WORK"' EXIT
[ -n "$SHOT" ] && mkdir -p "$SHOT"

now_ms() { date +%s%3N; }

# The main window's id: the tray icon's window bears the same title, so the
# main one is known by its class.
main_window() {
  xwininfo -display ":$DISPLAY_NUMBER" -root -children 2>/dev/null |
    awk '$2 == "\"Tessaline\":" && $3 == "(\"tessaline\"" {print $1; exit}'
}

# The process and all its descendants.
tree_pids() {
  pids=$1
  all=$1
  while [ -n "$pids" ]; do
    kids=
    for p in $pids; do
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do kids="$kids $c"; done
    done
    pids=$kids
    all="$all $kids"
  done
  echo "$all"
}

# PSS in kB of the tree: "<total> <shell> <network> <web> <other>".
tree_pss() {
  for p in $(tree_pids "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    echo "${v:-0} $(cat /proc/"$p"/comm 2>/dev/null)"
  done | awk -v app="$(basename "$BIN" | cut -c1-15)" '
    { t += $1 }
    $2 == app { s += $1; next }
    $2 ~ /^WebKitNetwork/ { n += $1; next }
    $2 ~ /^WebKitWebProc/ { w += $1; next }
    { o += $1 }
    END { printf "%d %d %d %d %d\n", t, s, n, w, o }'
}

# One start: prints "<total> <shell> <network> <web> <other> <ms to shown>"
# (PSS in kB; shown = the window viewable on the X server, timed from the
# launch of the D-Bus session, so an upper bound). The reading is taken once
# the tree's PSS has stayed within 1 MB for 2 s with WebKit's processes up.
one_run() {
  extra=$1
  shot=$2
  run=$WORK/run.$$.$(now_ms)
  rm -rf "$run"
  mkdir -p "$run/data" "$run/cache" "$run/config" "$run/runtime"
  chmod 700 "$run/runtime"
  t0=$(now_ms)
  env DISPLAY=":$DISPLAY_NUMBER" NO_AT_BRIDGE=1 XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
    XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" $extra \
    dbus-run-session -- timeout -k 5 120 "$BIN" >"$run/out.log" 2>"$run/err.log" &
  bus=$!
  shown=
  i=0
  while [ $i -lt 1500 ]; do
    kill -0 "$bus" 2>/dev/null || break
    win=$(main_window)
    if [ -n "$win" ] && xwininfo -display ":$DISPLAY_NUMBER" -id "$win" 2>/dev/null | grep -q IsViewable; then
      shown=$(($(now_ms) - t0))
      break
    fi
    sleep 0.02
    i=$((i + 1))
  done
  app=$(pgrep -n -f "^$BIN\$")
  if [ -z "$shown" ] || [ -z "$app" ]; then
    echo "shell_memory: the window did not show ($extra):" >&2
    tail -n 5 "$run/err.log" >&2
    kill "$app" 2>/dev/null
    wait "$bus" 2>/dev/null
    return 1
  fi
  last=0
  stable=0
  set -- 0 0 0 0 0
  i=0
  while [ $i -lt 240 ] && [ $stable -lt 8 ]; do
    sleep 0.25
    set -- $(tree_pss "$app")
    d=$(($1 - last))
    if [ $d -lt 1024 ] && [ $d -gt -1024 ] && [ "$4" -gt 0 ] && [ "$3" -gt 0 ]; then
      stable=$((stable + 1))
    else
      stable=0
    fi
    last=$1
    i=$((i + 1))
  done
  if [ -n "$shot" ]; then
    geo=$(xwininfo -display ":$DISPLAY_NUMBER" -id "$(main_window)" | awk '
      /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
      /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    DISPLAY=":$DISPLAY_NUMBER" /usr/bin/python3 "$HERE/window_png.py" shot $geo "$shot" >&2
  fi
  kill "$app" 2>/dev/null
  wait "$bus" 2>/dev/null
  echo "$* ${shown:--}"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mb() { awk '{printf "%.1f", $1/1024}'; }

measure() {
  label=$1
  extra=$2
  : >"$WORK/rows"
  r=0
  while [ $r -lt "$RUNS" ]; do
    shot=
    if [ -n "$SHOT" ] && [ $r -eq 0 ]; then
      shot="$SHOT/$(echo "$label" | tr -c 'A-Za-z0-9_.=-' '_' | sed 's/_*$//').png"
    fi
    one_run "$extra" "$shot" >>"$WORK/rows" || exit 1
    r=$((r + 1))
  done
  col() { awk -v c="$1" '{print $c}' "$WORK/rows" | median; }
  printf '%-34s PSS %6s MB (runs: %s; shell %s, network %s, web %s, other %s), window shown after %s ms (runs: %s)\n' \
    "$label" "$(col 1 | mb)" "$(awk '{printf "%.0f ", $1/1024}' "$WORK/rows" | sed 's/ $//')" \
    "$(col 2 | mb)" "$(col 3 | mb)" "$(col 4 | mb)" "$(col 5 | mb)" "$(col 6)" \
    "$(awk '{printf "%s ", $6}' "$WORK/rows" | sed 's/ $//')"
}

echo "Desktop window at the sign-in page, process tree PSS (median of $RUNS; load $(cut -d' ' -f1-3 /proc/loadavg))"
measure "tessaline" ""
measure "WEBKIT_DISABLE_COMPOSITING_MODE=1" "WEBKIT_DISABLE_COMPOSITING_MODE=1"
for extra in "$@"; do measure "$extra" "$extra"; done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
