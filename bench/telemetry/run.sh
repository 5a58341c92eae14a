#!/bin/bash
# Telemetry figures, each against its reference in the same run, inside a
# private network namespace (loopback only, a few hundred veth interfaces):
#  - the ifTable walk of the core vs net-snmp's snmpbulkwalk (and snmpwalk,
#    which, like the core, uses get-next) against one snmpd;
#  - a batch probe of 200 loopback addresses at concurrency 10, with and
#    without the right to send ICMP, against the bound of the probe rules;
#  - the device monitor over 1,000 and over 50,000 loopback targets (half
#    listening, the listeners held by helper processes) without ICMP: every
#    round within half its interval, no listening target offline.
# Needs root (namespaces, dummy links). Medians of several runs.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/telemetry_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/telemetry/telemetry_bench"; else BIN="$ARG"; fi
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
HERE=$(cd "$(dirname "$0")" && pwd)
IFACES=${TESS_BENCH_IFACES:-300}
REPS=${TESS_BENCH_REPS:-7}
if [ "$(id -u)" != 0 ]; then echo "telemetry bench: needs root, skipped"; exit 0; fi

exec unshare -n /bin/bash -s "$BIN" "$HERE" "$IFACES" "$REPS" <<'INNER'
set -eu
BIN=$1 HERE=$2 IFACES=$3 REPS=$4
PY=/usr/bin/python3
ip link set lo up
# veth pairs: kernels without the dummy driver still have them.
for i in $(seq 1 $((IFACES / 2))); do echo "link add bv$i type veth peer name bw$i"; done | ip -batch -
DIR=$(mktemp -d /tmp/tess-bench-snmp.XXXXXX)
trap '"$HERE/../../tests/peers/snmp-peer" stop "$DIR"; rm -rf "$DIR"' EXIT
eval "$("$HERE/../../tests/peers/snmp-peer" start "$DIR" | grep -E '^SNMP_(PORT|COMMUNITY)=')"
now_ms() { date +%s%N; }
median() { "$PY" -c 'import sys,statistics; v=[float(x) for x in sys.stdin.read().split()]; print("%.1f" % statistics.median(v))'; }

bulk=() get=()
for _ in $(seq 1 "$REPS"); do
  t0=$(now_ms); snmpbulkwalk -v2c -c "$SNMP_COMMUNITY" -On -t 5 -r 0 "127.0.0.1:$SNMP_PORT" .1.3.6.1.2.1.2.2 >/dev/null; t1=$(now_ms)
  bulk+=("$(( (t1 - t0) / 1000 ))")
  t0=$(now_ms)
  for col in 2.2.1.2 2.2.1.7 2.2.1.8 2.2.1.10 31.1.1.1.6 2.2.1.16 31.1.1.1.10 2.2.1.14 2.2.1.20; do
    snmpwalk -v2c -c "$SNMP_COMMUNITY" -On -t 5 -r 0 "127.0.0.1:$SNMP_PORT" ".1.3.6.1.2.1.$col" >/dev/null
  done
  t1=$(now_ms)
  get+=("$(( (t1 - t0) / 1000 ))")
done
ours=$("$BIN" walk "$SNMP_PORT" "$SNMP_COMMUNITY" "$REPS")
rows=$(echo "$ours" | awk '{print $4; exit}')
m_ours=$(echo "$ours" | awk '{print $2}' | median)
m_bulk=$(printf '%s\n' "${bulk[@]}" | awk '{print $1/1000}' | median)
m_get=$(printf '%s\n' "${get[@]}" | awk '{print $1/1000}' | median)
echo "ifTable walk ($rows interfaces, $REPS runs): core ${m_ours} ms; snmpbulkwalk ${m_bulk} ms (ratio $("$PY" -c "print('%.2f' % ($m_ours/$m_bulk))")); snmpwalk of the same 9 columns ${m_get} ms (ratio $("$PY" -c "print('%.2f' % ($m_ours/$m_get))"))"

for mode in icmp tcp; do
  runs=()
  for _ in $(seq 1 "$REPS"); do
    if [ "$mode" = icmp ]; then out=$("$BIN" batch 200 10); else
      out=$(setpriv --inh-caps=-net_raw --bounding-set=-net_raw -- "$BIN" batch 200 10); fi
    runs+=("$(echo "$out" | awk '{print $2}')")
    last=$out
  done
  echo "batch probe, 200 addresses, concurrency 10, $mode: median $(printf '%s\n' "${runs[@]}" | median) ms ($last); bound ceil(200/10) x (1 + 2 ports) x 3 s = 180000 ms"
done

out=$(setpriv --inh-caps=-net_raw --bounding-set=-net_raw -- "$BIN" monitor 1000 2 6) || true
rounds=$(echo "$out" | awk '/^round_ms/ {print $2}')
echo "device monitor, 1000 targets (500 listening), interval 2 s, no ICMP: rounds (ms) $(echo $rounds | tr '\n' ' '); median $(echo "$rounds" | median) ms, max $(echo "$rounds" | sort -n | tail -1) ms vs half the interval 1000 ms; $(echo "$out" | grep '^records')"

# The large monitor: its 25,000 listeners live in helper processes, so the
# monitor's process keeps its descriptors for its own connects.
LARGE=${TESS_BENCH_MONITOR_TARGETS:-50000}
LARGE_INTERVAL=${TESS_BENCH_MONITOR_INTERVAL:-30}
out=$(setpriv --inh-caps=-net_raw --bounding-set=-net_raw -- "$BIN" monitor "$LARGE" "$LARGE_INTERVAL" 3) || true
rounds=$(echo "$out" | awk '/^round_ms/ {print $2}')
if [ -z "$rounds" ]; then echo "device monitor, $LARGE targets: no round ($(echo "$out" | tail -1))"; else
echo "device monitor, $LARGE targets ($((LARGE / 2)) listening, descriptor limit $(ulimit -n)), interval $LARGE_INTERVAL s, no ICMP: rounds (ms) $(echo $rounds | tr '\n' ' '); median $(echo "$rounds" | median) ms, max $(echo "$rounds" | sort -n | tail -1) ms vs half the interval $((LARGE_INTERVAL * 500)) ms; $(echo "$out" | grep '^records')"
fi
INNER
