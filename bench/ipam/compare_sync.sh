#!/bin/sh
# Two builds of the synchronisation benchmark, run turn about in the same
# session so that both see the same machine load:
#
#   compare_sync.sh OLD_BIN NEW_BIN [ROUNDS] [REPETITIONS]
#
# Each round runs OLD then NEW (REPETITIONS each, their medians); the end
# prints the medians over the rounds of fetch alone, first and repeated
# sync, and of the ratio repeated / fetch alone, for both.
set -eu
OLD=${1:?usage: compare_sync.sh OLD_BIN NEW_BIN [ROUNDS] [REPETITIONS]}
NEW=${2:?usage: compare_sync.sh OLD_BIN NEW_BIN [ROUNDS] [REPETITIONS]}
ROUNDS=${3:-5}
REPS=${4:-3}
DIR=$(mktemp -d /tmp/tess-bench-ipam-compare.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

# fetch_ms first_ms repeated_ms ratio own_ms, from one run's output (own_ms
# "-" from builds without the own-connection line).
figures() {
  awk 'BEGIN {o = "-"}
       /fetch \+ parse alone/ {f = $(NF-1)}
       /^  first sync/ {s = $4}
       /^  repeated sync/ {r = $4}
       /^  repeated, own connection/ {o = $4}
       /ratio repeated/ {q = $6}
       END {print f, s, r, q, o}' "$1"
}

i=1
while [ "$i" -le "$ROUNDS" ]; do
  for which in old new; do
    if [ "$which" = old ]; then bin=$OLD; else bin=$NEW; fi
    # The benchmark exits 2 when the ratio misses its target: a figure still.
    "$bin" "$DIR/store" "$REPS" > "$DIR/out" 2>&1 || [ $? -eq 2 ] || { cat "$DIR/out"; exit 1; }
    set -- $(figures "$DIR/out")
    echo "$1 $2 $3 $4 $5" >> "$DIR/$which"
    echo "round $i $which: fetch $1 ms, first $2 ms, repeated $3 ms, ratio $4, own connection $5 ms"
  done
  i=$((i + 1))
done

median() {  # column $1 of file $2 ("-" when it has no figures)
  awk -v c="$1" '$c != "-" {print $c}' "$2" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "medians over $ROUNDS rounds ($REPS repetitions each):"
for which in old new; do
  echo "  $which: fetch $(median 1 "$DIR/$which") ms, first $(median 2 "$DIR/$which") ms," \
    "repeated $(median 3 "$DIR/$which") ms, ratio repeated / fetch $(median 4 "$DIR/$which")," \
    "repeated on its own connection $(median 5 "$DIR/$which") ms"
done
