#!/usr/bin/env bash
# Sets up the machine, builds the crash handler and runs it under Wine the
# way a game would start it, showing each run's output and full exit code;
# then a test game crashes with the handler attached, and the crash folder,
# its minidump and the handler's log are shown.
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

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
echo "\$ KorvoTestGame.exe crash-demo Z:$demo    # a game crashes with its handler attached"
"$root/tools/wine-run" KorvoTestGame.exe crash-demo "Z:${demo//\//\\}" || true
"$root/tools/wine-run" --wait
echo
crash="$(ls -d "$demo"/crashes/Crash_* 2>/dev/null | tail -n 1)"
if [ -n "$crash" ]; then
  echo "On this machine:"
  echo "  crash folder:        $crash"
  echo "  minidump:            $crash/crash.dmp"
  echo "  crash handler's log: $demo/handler.log"
  echo "  files in the folder: $(cd "$crash" && ls | tr '\n' ' ')"
  if command -v lldb-14 >/dev/null && [ -f "$crash/crash.dmp" ]; then
    echo
    echo "\$ lldb-14 -c crash.dmp -o bt      # the crashed thread in the minidump"
    lldb-14 --batch -o "settings set target.exec-search-paths $root/build/windows/bin" \
      -o "target create --core $crash/crash.dmp" -o bt 2>/dev/null | sed -n '/^\* thread/,$p'
  fi
fi
