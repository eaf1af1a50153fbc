#!/usr/bin/env bash
# Sets up the machine, builds the crash handler and runs it under Wine the
# way a game would start it, showing each run's output and full exit code;
# then a test game crashes with the handler attached, and the crash folder,
# its minidump, the walked thread and the cached cloud report are shown, and
# the report is uploaded to a loopback receiver, whose requests are listed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
echo "Building the crash handler, the test driver and the test game in build/windows (Debug)..."
build_log="$root/build/demo-build.log"
mkdir -p "$root/build"
if ! { bash tools/configure-windows.sh build/windows Debug &&
       cmake --build build/windows -j "$(nproc)" --target KorvoCrashHandler64 KorvoTestDriver KorvoTestGame; } \
     >"$build_log" 2>&1; then
  cat "$build_log"
  exit 1
fi
echo

# Every run keeps its cloud reports in the demo's folder, apart from what
# the tests leave in the prefix's own cache.
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
export KORVO_CRASH_REPORTS_ROOT="Z:${demo//\//\\}\\reports"

cd build/windows/bin
run() {  # run COMMENT [ARGUMENT]...
  local comment="$1"
  shift
  echo "\$ KorvoCrashHandler64.exe${*:+ $*}    # $comment"
  "$root/tools/wine-run" KorvoTestDriver.exe KorvoCrashHandler64.exe "$@"
  echo
}
run "upload mode: nothing is cached yet"
run "attach mode without the crash record's address: -900" --attach 1234
echo "\$ KorvoTestGame.exe demo    # a game starts its handler, sends it messages (the last one malformed), stops it"
"$root/tools/wine-run" KorvoTestGame.exe demo
echo

# The reports service of the demo: our loopback receiver. The path's first
# two parts are the receiver's tag (a folder of its own) and its answer: the
# upload copy that the crashed handler starts gets 503, so the report stays
# cached; the upload run further down gets 200.
receiver="$root/build/demo-receiver"
rm -rf "$receiver"
python3 "$root/tests/support/http_receiver.py" start "$receiver"
trap 'python3 "$root/tests/support/http_receiver.py" stop "$receiver"' EXIT
port="$(cut -d' ' -f1 "$receiver/ports.txt")"
export KORVO_REPORTS_BASE_URL="http://127.0.0.1:$port/upload-copy/status-503"

# requests TAG STATUS: what the receiver got under TAG, one line per request
# with the status it answered, and what the body held.
requests() {
  python3 - "$receiver/received/$1" "$2" <<'PY'
import http, json, os, sys
folder, status = sys.argv[1], int(sys.argv[2])
names = sorted((n for n in os.listdir(folder) if n.endswith(".json")), key=lambda n: int(n[:-5])) \
    if os.path.isdir(folder) else []
if not names:
    print("  (no request)")
for name in names:
    r = json.load(open(os.path.join(folder, name)))
    print("  %s %s -> %d %s" % (r["method"], r["path"], status, http.HTTPStatus(status).phrase))
    fields = ", ".join("%s=%s" % item for item in r.get("fields", {}).items())
    print("    %s body of %d bytes (Content-Length %s); fields %s" %
          (r["content_type"].split(";")[0], r["body_size"],
           "matches" if r["content_length_matches"] else "does NOT match", fields or "none"))
    for f in r.get("files", []):
        print("    file %s: %d bytes, %s" % (f["filename"], f["size"],
              "gzip JSON of appid %s" % f.get("appid") if f["gzip_json_ok"] else "NOT gzip JSON"))
PY
}

echo "\$ KorvoTestGame.exe crash-demo Z:$demo    # a game crashes with its handler attached"
echo "# The handler runs with --terminate. What it printed ends with the output of the upload"
echo "# copy it started on its way out, whose upload gets 503."
"$root/tools/wine-run" KorvoTestGame.exe crash-demo "Z:${demo//\//\\}" || true
"$root/tools/wine-run" --wait
echo
crash="$(ls -d "$demo"/crashes/Crash_* 2>/dev/null | tail -n 1)"
if [ -n "$crash" ]; then
  echo "The same files on the Linux side:"
  echo "  crash folder:        $crash"
  echo "  minidump:            $crash/crash.dmp"
  echo "  crash handler's log: $demo/handler.log"
  echo "  files in the folder: $(cd "$crash" && ls | paste -sd ' ')"
  if command -v lldb-14 >/dev/null && [ -f "$crash/crash.dmp" ]; then
    echo
    echo "\$ lldb-14 -c crash.dmp -o bt      # the crashed thread in the minidump"
    lldb-14 --batch -o "settings set target.exec-search-paths $root/build/windows/bin" \
      -o "target create --core $crash/crash.dmp" -o bt 2>/dev/null | sed -n '/^\* thread/,$p'
  fi
fi

cache="$demo/reports/Korvo/CrashReports"
report="$(ls "$cache"/CrashReport*.json.gz 2>/dev/null | tail -n 1)"
if [ -n "$report" ]; then
  echo
  echo "The crashed thread as the handler walked it into the cloud report. The report"
  echo "holds each frame's module, base and relative_pc; the demo names the game's"
  echo "frames from its symbols. Under Wine the walk starts in the game's exception"
  echo "filter and Wine's exception dispatch, above the faulting frame where the"
  echo "dump's thread starts:"
  python3 - "$report" "$root/build/windows/bin/KorvoTestGame.exe" <<'PY'
import gzip, json, struct, subprocess, sys
report = json.loads(gzip.decompress(open(sys.argv[1], "rb").read()))
exe = sys.argv[2]
data = open(exe, "rb").read(4096)
base = struct.unpack_from("<Q", data, struct.unpack_from("<I", data, 60)[0] + 48)[0]
threads = report["native_crash"]["threads"]
crashed = next(t for t in threads if t["crashed"])
print("  %d threads walked; crashed: %s" % (len(threads), crashed["name"]))
for i, frame in enumerate(crashed["frames"]):
    name = ""
    if frame["image_name"] == "korvotestgame":
        name = subprocess.run(["llvm-symbolizer-14", "--obj=" + exe, "--no-inlines", hex(base + frame["relative_pc"])],
                              capture_output=True, text=True).stdout.split("\n")[0]
    print(("  #%-2d %-14s base 0x%x  relative_pc 0x%-6x %s" % (i, frame["image_name"], frame["image_base_address"],
                                                             frame["relative_pc"], name)).rstrip())
PY
  echo
  echo "What the reports service got from the handler's upload copy:"
  requests upload-copy 503
  echo
  echo "So the cloud report and its sidecar stay cached in $cache:"
  for file in "$cache"/*; do
    printf '  %-48s %6d bytes\n' "$(basename "$file")" "$(stat -c %s "$file")"
  done
  gzip -t "$report" && echo "  gzip -t: the report is a valid gzip stream"
  python3 - "$report" "$root/tests/support" <<'PY'
import gzip, json, sys
sys.path.insert(0, sys.argv[2])
from report_sidecar import read_sidecar
report = json.loads(gzip.decompress(open(sys.argv[1], "rb").read()))
print("  report JSON: appid %s, name %s, client_report_id %s" %
      (report["appid"], report["name"], report["client_report_id"]))
magic, size, version, _, project = read_sidecar(open(sys.argv[1][:-3] + ".meta", "rb").read())
print("  sidecar: magic %s, size %d, version 0x%x, project id %s" % (magic.decode(), size, version, project.decode()))
PY
  echo
  echo "\$ KorvoCrashHandler64.exe    # upload mode: the receiver now answers 200"
  KORVO_REPORTS_BASE_URL="http://127.0.0.1:$port/upload-run/ok" \
    "$root/tools/wine-run" KorvoTestDriver.exe KorvoCrashHandler64.exe
  "$root/tools/wine-run" --wait
  echo
  echo "What the reports service got from the upload run:"
  requests upload-run 200
  echo
  echo "Files left in the reports cache: $(ls "$cache" | wc -l)"
fi
