#!/usr/bin/env bash
# Sets up the machine, builds the crash handler and runs it under Wine the
# way a game would start it today, showing each run's output and full exit
# code.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
cmake -S . -B build/windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/windows -j "$(nproc)" --target KorvoCrashHandler64 KorvoTestDriver KorvoTestGame

cd build/windows/bin
run() {
  echo "\$ KorvoCrashHandler64.exe $*"
  "$root/tools/wine-run" KorvoTestDriver.exe KorvoCrashHandler64.exe "$@"
  echo
}
run                                 # upload mode
run --attach 1234                   # attach mode without the crash record's address
echo "\$ KorvoTestGame.exe demo          # a game that starts its handler, talks to it, stops it"
"$root/tools/wine-run" KorvoTestGame.exe demo
echo
"$root/tools/wine-run" --wait
