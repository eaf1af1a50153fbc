#!/usr/bin/env bash
# Builds the native Release tree with the benchmarks (Google Benchmark) and
# runs every benchmark program. Extra arguments go to each program, e.g.
#   bash tools/bench.sh --benchmark_filter=Arena
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build=build/linux-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

status=0
for program in "$build"/kernlib/*_benchmarks; do
  echo "== $(basename "$program")"
  "$program" "$@" || status=1
done
exit "$status"
