#!/usr/bin/env bash
# Measures how long a crash freezes the game: builds the optimised Windows
# tree (optimised, as the handler ships) and crashes the test game, and the test game
# with 150 libraries of its own loaded, N times each (default 10) with the
# crash handler and N times with a reference program that only walks the
# threads with StackWalk64 and writes the same minidump, under Wine, and
# prints the median freeze of each and their ratio, per game.
#   bash tools/crash-bench.sh [N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh >/dev/null
bash tools/configure-windows.sh build/windows-release Release >/dev/null
cmake --build build/windows-release -j "$(nproc)" --target KorvoCrashHandler64 KorvoTestGame KorvoBenchModules KorvoCrashReference KorvoCrashBench

cd build/windows-release/bin
"$root/tools/wine-run" --init
status=0
"$root/tools/wine-run" KorvoCrashBench.exe "${1:-10}" || status=1
"$root/tools/wine-run" --wait
exit "$status"
