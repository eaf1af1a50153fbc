#!/usr/bin/env bash
# Sets up the machine, builds the crash handler and runs it under Wine the
# way a game would start it, showing each run's output and full exit code;
# then a test game crashes with the handler attached, and the crash folder,
# its minidump, the handler's log and the cached cloud report are shown, and
# the report is uploaded to a loopback receiver.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
bash tools/configure-windows.sh build/windows Debug >/dev/null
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

# The reports service of the demo: our loopback receiver. Its first answer is
# 503, so the upload copy that the crashed handler starts keeps the report
# cached; the upload run further down gets 200.
receiver="$root/build/demo-receiver"
rm -rf "$receiver"
python3 "$root/tests/support/http_receiver.py" start "$receiver"
trap 'python3 "$root/tests/support/http_receiver.py" stop "$receiver"' EXIT
port="$(cut -d' ' -f1 "$receiver/ports.txt")"
export KORVO_REPORTS_BASE_URL="http://127.0.0.1:$port/demo/status-503"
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

cache="$demo/reports/Korvo/CrashReports"
report="$(ls "$cache"/CrashReport*.json.gz 2>/dev/null | tail -n 1)"
if [ -n "$report" ]; then
  echo
  echo "The crashed thread as the handler walked it into the cloud report (names of the"
  echo "game's frames from its symbols, by relative_pc):"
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
    print("  #%-2d %-14s base 0x%x  relative_pc 0x%-6x %s" % (i, frame["image_name"], frame["image_base_address"],
                                                            frame["relative_pc"], name))
PY
  echo
  echo "The cached cloud report and its sidecar (the upload copy's first attempt got 503):"
  (cd "$cache" && ls -l | sed 1d)
  gzip -t "$report" && echo "  gzip -t: the report is a valid gzip stream"
  python3 - "$report" <<'PY'
import gzip, json, struct, sys
report = json.loads(gzip.decompress(open(sys.argv[1], "rb").read()))
print("  report JSON: appid %s, name %s, client_report_id %s" %
      (report["appid"], report["name"], report["client_report_id"]))
meta = open(sys.argv[1][:-3] + ".meta", "rb").read()
magic, size, version = struct.unpack_from("<4sII", meta)
print("  sidecar: magic %s, size %d, version 0x%x, project id %s" %
      (magic.decode(), size, version, meta[28:].split(b"\0")[0].decode()))
PY
  echo
  echo "\$ KorvoCrashHandler64.exe          # upload mode; the receiver now answers 200"
  KORVO_CRASH_REPORTS_ROOT="Z:${demo//\//\\}\\reports" \
    KORVO_REPORTS_BASE_URL="http://127.0.0.1:$port/demo/ok" \
    "$root/tools/wine-run" KorvoTestDriver.exe KorvoCrashHandler64.exe
  "$root/tools/wine-run" --wait
  echo
  echo "What the loopback receiver got:"
  python3 - "$receiver/received/demo" <<'PY'
import json, os, sys
folder = sys.argv[1]
for name in sorted((n for n in os.listdir(folder) if n.endswith(".json")), key=lambda n: int(n[:-5])):
    r = json.load(open(os.path.join(folder, name)))
    files = ", ".join("%s (%d bytes, gzip JSON %s, appid %s)" % (f["filename"], f["size"],
                      "ok" if f["gzip_json_ok"] else "bad", f.get("appid")) for f in r.get("files", []))
    print("  %s %s: Content-Length matches: %s; fields %s; file %s" %
          (r["method"], r["path"], r["content_length_matches"], r.get("fields"), files))
PY
  echo "Files left in the cache: $(ls "$cache" | wc -l)"
fi
