#!/usr/bin/env bash
# Builds the native Release tree with the benchmarks (Google Benchmark) and
# runs every benchmark program, then prints its peak memory (so that a leak
# shows as a number). Extra arguments go to each program, e.g.
#   bash tools/bench.sh --benchmark_filter=Arena
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build=build/linux-release
bash tools/build-linux-release.sh

peak="$(mktemp)"
trap 'rm -f "$peak"' EXIT
status=0
for program in "$build"/kernlib/*_benchmarks; do
  echo "== $(basename "$program")"
  /usr/bin/time -f %M -o "$peak" "$program" "$@" || status=1
  # The last line: GNU time puts a line of its own before it when the
  # program was killed.
  echo "== $(basename "$program"): peak memory $(($(tail -n 1 "$peak") / 1024)) MiB"
done
exit "$status"
