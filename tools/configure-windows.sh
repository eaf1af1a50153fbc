#!/usr/bin/env bash
# Configures a Windows build tree, cross-compiled and run under Wine, as a
# test build (the crash handler's tests need KORVO_TEST_OVERRIDES):
#   configure-windows.sh FOLDER BUILD-TYPE [CMAKE-ARGUMENT]...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"
type="$2"
shift 2

# CMake reads the toolchain file on a tree's first configure only, and warns
# that it went unused when named again.
toolchain=()
[ -f "$folder/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
cmake -S "$root" -B "$folder" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE="$type" -DKORVO_TEST_OVERRIDES=ON "$@"
