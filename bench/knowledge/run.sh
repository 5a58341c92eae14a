#!/bin/sh
# Runs the knowledge benchmarks: BUILD_DIR (make bench) or the binary itself.
set -eu
ARG=${1:?usage: run.sh BUILD_DIR | PATH/TO/knowledge_bench}
if [ -d "$ARG" ]; then BIN="$ARG/bench/knowledge/knowledge_bench"; else BIN="$ARG"; fi
DIR=$(mktemp -d /tmp/tess-bench-knowledge.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
# The parser first: it needs nothing outside the build.
PARSER="$(dirname "$BIN")/knowledge_parser_bench"
if [ -x "$PARSER" ]; then "$PARSER" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; fi
XDG_DATA_HOME="$DIR" "$BIN"
JOBS="$(dirname "$BIN")/knowledge_jobs_bench"
[ -x "$JOBS" ] && XDG_DATA_HOME="$DIR" TESS_SOURCE_DIR="$(cd "$(dirname "$0")/../.." && pwd)" "$JOBS"
