#!/bin/sh
# Memory of the desktop window at the sign-in screen: the process tree's PSS
# (the shell, WebKit's network and web processes) under a private Xvfb and
# D-Bus session, as the desktop smoke test starts it, and the time from start
# to the window being shown. Prints the median of RUNS (default 3) starts,
# then the same with WEBKIT_DISABLE_COMPOSITING_MODE=1 (WebKit's own
# non-composited mode) as the reference in the same run.
#   run.sh BUILD_DIR | PATH/TO/tessaline
set -u
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/tessaline}
if [ -d "$ARG" ]; then BIN="$ARG/tessaline"; else BIN="$ARG"; fi
RUNS=${RUNS:-3}
for tool in Xvfb dbus-run-session timeout awk; do
  command -v "$tool" >/dev/null 2>&1 || { echo "shell_memory: missing $tool, skipped"; exit 0; }
done
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/tess-bench-shell.XXXXXX)
. "$HERE/../../tests/shell_gtk/xvfb.sh"
start_xvfb "$WORK"
trap 'stop_xvfb; rm -rf "$WORK"' EXIT

now_ms() { date +%s%3N; }

# PSS in kB of a process and all its descendants.
tree_pss() {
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
  total=0
  for p in $all; do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# One start: prints "<pss kB> <ms to window shown>" (the window viewable on
# the X server). The reading is taken once the tree's PSS has stayed within
# 1 MB for 2 s with the page loaded.
one_run() {
  extra=$1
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
  while [ $i -lt 600 ]; do
    if xwininfo -display ":$DISPLAY_NUMBER" -name Tessaline 2>/dev/null | grep -q IsViewable; then
      shown=$(($(now_ms) - t0))
      break
    fi
    sleep 0.05
    i=$((i + 1))
  done
  app=$(pgrep -n -f "^$BIN\$")
  last=0
  stable=0
  pss=0
  i=0
  while [ $i -lt 240 ] && [ $stable -lt 8 ]; do
    sleep 0.25
    pss=$(tree_pss "$app")
    d=$((pss - last))
    if [ $d -lt 1024 ] && [ $d -gt -1024 ] && [ "$(cat /proc/"$app"/task/*/children 2>/dev/null)" ]; then
      stable=$((stable + 1))
    else
      stable=0
    fi
    last=$pss
    i=$((i + 1))
  done
  kill "$app" 2>/dev/null
  wait "$bus" 2>/dev/null
  echo "$pss ${shown:--}"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {
  label=$1
  extra=$2
  : >"$WORK/pss" ; : >"$WORK/shown"
  r=0
  while [ $r -lt "$RUNS" ]; do
    set -- $(one_run "$extra")
    echo "$1" >>"$WORK/pss"
    echo "$2" >>"$WORK/shown"
    r=$((r + 1))
  done
  pss=$(median <"$WORK/pss")
  shown=$(median <"$WORK/shown")
  printf '%-34s PSS %6.1f MB (runs: %s), window shown after %s ms\n' "$label" "$(echo "$pss" | awk '{print $1/1024}')" \
    "$(awk '{printf "%.0f ", $1/1024}' "$WORK/pss")" "$shown"
}

echo "Desktop window at the sign-in page, process tree PSS (median of $RUNS; load $(cut -d' ' -f1-3 /proc/loadavg))"
measure "tessaline" ""
measure "WEBKIT_DISABLE_COMPOSITING_MODE=1" "WEBKIT_DISABLE_COMPOSITING_MODE=1"
