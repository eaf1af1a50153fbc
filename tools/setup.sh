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
  g++ clang jq gzip openssl binutils-mingw-w64-x86-64 time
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
    case "$f" in */korvo-*) continue ;; esac
    sed -E 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done > "$src_list.tmp"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/korvo-deb-src.list || true
  fi
  mv "$src_list.tmp" "$src_list"
  need_update=1
fi

# Mbed TLS and mimalloc come from Debian 13's sources (the maintained 3.6 line
# and mimalloc 3); only a source entry is added, on the mirror of the
# machine's own Debian 12 entry, so every binary package stays Debian 12's.
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
own_debian_entry() {  # prints "URI SIGNED-BY" ("-": none) of the first binary entry for $codename
  for f in /etc/apt/sources.list.d/*.sources; do
    case "$f" in */korvo-* | *'*'*) continue ;; esac
    awk -v suite="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && tolower(enabled) != "no" && uri != "") {
          print uri, (key ~ /^\// ? key : "-"); found = 1; exit
        }
        types = suites = uri = key = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "signed-by:" { key = $2 }
      tolower($1) == "enabled:" { enabled = $2 }
      END { if (!found) flush() }' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v suite="$codename" '
    $1 != "deb" { next }
    {
      key = "-"; i = 2
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      if ($(i + 1) == suite) { print $i, key; exit }
    }'
}
read -r mirror key < <(own_debian_entry | head -n 1) || true
if [ -z "${mirror:-}" ]; then
  echo "setup: no apt entry for Debian 12 ($codename) to take the Debian 13 source entry's mirror from" >&2
  exit 1
fi
trixie_entry="Types: deb-src
URIs: $mirror
Suites: trixie
Components: main"
[ "$key" = - ] || trixie_entry+=$'\n'"Signed-By: $key"
trixie_src=/etc/apt/sources.list.d/korvo-trixie-src.sources
if [ "$(cat "$trixie_src" 2>/dev/null)" != "$trixie_entry" ]; then
  printf '%s\n' "$trixie_entry" > "$trixie_src.tmp"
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

# Which source folder the build uses: one line per dependency, "NAME FOLDER
# VERSION SUITE". CMake builds the recorded folder, whatever else the cache holds.
record="$deps_dir/sources.txt"
answer="$deps_dir/.apt-answer"
query_dir="$deps_dir/.apt-query"
mkdir -p "$query_dir"
attempts=4

stop() {  # stop PACKAGE/SUITE TEXT
  echo "setup: cannot set up the source package ${1%/*} from ${1#*/}: $2" >&2
  exit 1
}
apt_error() { grep -m 1 '^E:' "$answer" || grep -m 1 . "$answer" || echo "apt named no source package files"; }
unpacked_version() { dpkg-parsechangelog -l "$deps_dir/$1/debian/changelog" -S Version 2>/dev/null | sed 's/^[0-9]*://'; }
recorded_suite() {  # recorded_suite NAME: the suite of NAME's recorded folder, when it is intact
  local line
  line="$(awk -v name="$1" '$1 == name' "$record" 2>/dev/null)"
  set -- $line
  [ "$#" = 4 ] && [ "$(unpacked_version "$2")" = "$3" ] && echo "$4"
}

# fetch NAME PACKAGE/SUITE VERSION-PATTERN: unpacks the source package into the
# cache and records it. Returns 1 when the pool still refused its files after
# every try; any other failure stops the set-up.
fetch() {
  local name="$1" source="$2" wanted="$3" package="${2%/*}" suite="${2#*/}"
  local dsc version folder try
  # Asked from an empty folder: apt leaves out the files a folder already has.
  if ! dsc="$(cd "$query_dir" && apt-get source -qq --print-uris "$source" 2>"$answer" | awk '$2 ~ /\.dsc$/ { print $2 }')" ||
     [ -z "$dsc" ]; then
    stop "$source" "$(apt_error)"
  fi
  version="${dsc#"${package}"_}"
  version="${version%.dsc}"
  # shellcheck disable=SC2254
  case "$version" in $wanted) ;; *) stop "$source" "version $version, not ${wanted//\*/x}" ;; esac
  folder="$package-${version%-*}"
  for ((try = 1; ; try++)); do
    (cd "$deps_dir" && apt-get source -qq "$source" >/dev/null 2>"$answer") && break
    # Only a download is tried again; the pool has refused files for a while.
    grep -q '^E: Failed to fetch' "$answer" || stop "$source" "$(apt_error)"
    if [ "$try" = "$attempts" ]; then
      # A refusal carries the server's status; anything else is no refusal.
      grep -Eq '^E: Failed to fetch .*  [0-9]{3}  ' "$answer" || stop "$source" "$(apt_error)"
      return 1
    fi
    sleep 5
  done
  [ "$(unpacked_version "$folder")" = "$version" ] ||
    stop "$source" "$folder does not hold the version $version it was unpacked as"
  { awk -v name="$name" '$1 != name' "$record" 2>/dev/null || true; echo "$name $folder $version $suite"; } > "$record.tmp"
  mv "$record.tmp" "$record"
}

# The tests name other packages or suites here.
mbedtls_source="${KORVO_MBEDTLS_SOURCE:-mbedtls/trixie}"
mimalloc_source="${KORVO_MIMALLOC_SOURCE:-mimalloc/trixie}"
mimalloc_fallback=mimalloc/bookworm

if [ -z "$(recorded_suite mbedtls)" ] && ! fetch mbedtls "$mbedtls_source" '3.6.*'; then
  stop "$mbedtls_source" "refused after $attempts tries: $(apt_error)"
fi
# A fallback stays only as long as Debian 13's pool refuses mimalloc.
mimalloc_suite="$(recorded_suite mimalloc || true)"
if [ "$mimalloc_suite" != "${mimalloc_source#*/}" ] && ! fetch mimalloc "$mimalloc_source" '3.0.*'; then
  echo "setup: Debian 13's pool refused $mimalloc_source after $attempts tries ($(apt_error)); building Debian 12's mimalloc 2.0.9 ($mimalloc_fallback), which lacks the options arena_eager_commit, page_full_retain and arena_reserve"
  if [ "$mimalloc_suite" != "${mimalloc_fallback#*/}" ] && ! fetch mimalloc "$mimalloc_fallback" '2.0.9+*'; then
    stop "$mimalloc_fallback" "refused after $attempts tries: $(apt_error)"
  fi
fi
rm -rf "$answer" "$query_dir"
flock -u 9
echo "setup: ready (dependency sources in $deps_dir: $(awk '{ printf "%s%s %s", sep, $1, $3; sep = ", " }' "$record"))"
