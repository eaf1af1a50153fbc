#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
jobs="$(nproc)"
status=0
# The set-up's fetch of the dependency sources, in caches of its own.
python3 tests/tools/setup_tests.py || status=1

# Every Windows test, in the Debug build and again in the optimised one that
# ships (the crash handler's real crashes with their folders, dumps, walks and
# uploads among them). Now and then (about one test run in ten here) a Wine test process ends
# within 10 ms with no output at all; a failed test gets one more run.
for tree in windows:Debug windows-release:Release; do
  folder="build/${tree%:*}"
  bash tools/configure-windows.sh "$folder" "${tree#*:}"
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" -j "$jobs" --output-on-failure --timeout 300 \
    --repeat until-pass:2 || status=1
done

for variant in asan tsan; do
  cmake -S . -B "build/linux-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE="$variant"
  cmake --build "build/linux-$variant" -j "$jobs"
  ctest --test-dir "build/linux-$variant" -j "$jobs" --output-on-failure --timeout 300 || status=1
done

# The native tests again in the optimised benchmark tree: the library ships
# optimised, and some folds happen only then.
bash tools/build-linux-release.sh
ctest --test-dir build/linux-release -j "$jobs" --output-on-failure --timeout 300 || status=1
exit "$status"
