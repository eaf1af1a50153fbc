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

cmake -S . -B build/windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug -DKORVO_TEST_OVERRIDES=ON
cmake --build build/windows -j "$jobs"

# Now and then (about one test run in ten here) a Wine test process ends
# within 10 ms with no output at all; a failed test gets one more run.
ctest --test-dir build/windows -j "$jobs" --output-on-failure --timeout 300 \
  --repeat until-pass:2 || status=1

# kernlib.dll optimised, as it ships: the same binary checks and host tests
# on it, without building the crash handler again.
cmake -S . -B build/windows-release -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKORVO_CRASH_HANDLER=OFF
cmake --build build/windows-release -j "$jobs"
ctest --test-dir build/windows-release -j "$jobs" --output-on-failure --timeout 300 \
  --repeat until-pass:2 || status=1

for variant in asan tsan; do
  cmake -S . -B "build/linux-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE="$variant"
  cmake --build "build/linux-$variant" -j "$jobs"
  ctest --test-dir "build/linux-$variant" -j "$jobs" --output-on-failure --timeout 300 || status=1
done
exit "$status"
