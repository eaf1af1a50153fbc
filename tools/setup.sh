#!/usr/bin/env bash
# Installs everything the build and tests need on a Debian 12 machine, as root.
# Safe to run again: it only installs what is missing.
set -euo pipefail

deps_dir="${KORVO_DEPS_DIR:-$HOME/.cache/korvo-deps}"

packages=(
  cmake ninja-build python3 dpkg-dev patch
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth imagemagick lldb-14
  libz-mingw-w64-dev rapidjson-dev libxxhash-dev
  googletest libgtest-dev libbenchmark-dev
  g++ clang jq gzip openssl binutils-mingw-w64-x86-64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/korvo-deb-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  # Source entries mirror the machine's own binary entries.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$src_list" ] && continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done > "$src_list.tmp"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/korvo-deb-src.list || true
  fi
  mv "$src_list.tmp" "$src_list"
  need_update=1
fi

# Mbed TLS comes from Debian 13's sources (the maintained 3.6 line); only a
# source entry is added, so every binary package stays Debian 12's.
trixie_src=/etc/apt/sources.list.d/korvo-trixie-src.sources
if [ ! -f "$trixie_src" ]; then
  cat > "$trixie_src.tmp" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  mv "$trixie_src.tmp" "$trixie_src"
  need_update=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" = 1 ]; then
  apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

mkdir -p "$deps_dir"
# Several work trees may set up at once; one fetch at a time.
exec 9>"$deps_dir/.lock"
flock 9
fetch_source() {  # fetch_source PACKAGE[/SUITE] FOLDER-GLOB
  if ! ls -d "$deps_dir"/$2/ >/dev/null 2>&1; then
    (cd "$deps_dir" && apt-get source -qq "$1")
  fi
}
fetch_source mbedtls/trixie 'mbedtls-3.*'
fetch_source mimalloc 'mimalloc-*'
flock -u 9
echo "setup: ready (dependency sources in $deps_dir)"
