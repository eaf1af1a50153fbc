#!/usr/bin/env bash
# Builds the native optimised tree with the benchmarks: tools/bench.sh runs
# them there and tools/test.sh runs the native tests there, so both configure
# it alike and neither rebuilds it the other's way.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/linux-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BENCHMARKS=ON >/dev/null
cmake --build build/linux-release -j "$(nproc)"
