#!/usr/bin/env python3
"""Tests tools/setup.sh's fetch of the dependency sources: setup_tests.py

Each case sets up a dependency cache of its own. A refusing pool is real apt
fetching through a loopback proxy that answers 404 to everything (an
unreachable mirror: a proxy port nobody listens on); `apt-get` and `sleep`
on the test's PATH send the one fetch the case names there, and make the
pauses between tries instant. Needs root and a machine set up once.
"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETUP = os.path.join(ROOT, "tools", "setup.sh")
ATTEMPTS = 4

FAKE_APT_GET = r"""#!/usr/bin/env bash
# The fetch named in KORVO_TEST_ROUTED goes through KORVO_TEST_PROXY for its
# first KORVO_TEST_ROUTED_TIMES tries, without apt's own retries of a failed
# connection; every try is logged.
routed=0
for argument; do
  [ "$argument" = --print-uris ] && exec /usr/bin/apt-get "$@"
  [ "$argument" = "${KORVO_TEST_ROUTED:-}" ] && routed=1
done
if [ "$routed" = 1 ]; then
  echo "$KORVO_TEST_ROUTED" >> "$KORVO_TEST_LOG"
  if [ "$(grep -c . "$KORVO_TEST_LOG")" -le "$KORVO_TEST_ROUTED_TIMES" ]; then
    exec /usr/bin/apt-get -o "Acquire::http::Proxy=$KORVO_TEST_PROXY" -o Acquire::Retries=0 "$@"
  fi
fi
exec /usr/bin/apt-get "$@"
"""

FAKE_SLEEP = r"""#!/usr/bin/env bash
echo "sleep $*" >> "$KORVO_TEST_LOG.sleeps"
"""


class RefusingProxy(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def read_record(cache):
    path = os.path.join(cache, "sources.txt")
    if not os.path.exists(path):
        return {}
    with open(path) as record:
        return {fields[0]: fields[1:] for fields in (line.split() for line in record) if fields}


class SetupFetch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="korvo-setup-tests-")
        cls.bin = os.path.join(cls.work, "bin")
        os.mkdir(cls.bin)
        for name, text in (("apt-get", FAKE_APT_GET), ("sleep", FAKE_SLEEP)):
            path = os.path.join(cls.bin, name)
            with open(path, "w") as script:
                script.write(text)
            os.chmod(path, 0o755)
        cls.proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RefusingProxy)
        threading.Thread(target=cls.proxy.serve_forever, daemon=True).start()
        # The empty cache, fetched for real; the other cases take its Mbed TLS.
        cls.fresh = os.path.join(cls.work, "fresh")
        cls.fresh_run = cls.run_setup(cls.fresh)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.shutdown()
        shutil.rmtree(cls.work)

    @classmethod
    def run_setup(cls, cache, routed="", routed_times=0, proxy=None, **environment):
        env = dict(os.environ)
        env.pop("KORVO_DEPS_DIR", None)
        env.update(environment)
        env.update({
            "KORVO_DEPS_DIR": cache,
            "PATH": cls.bin + os.pathsep + env["PATH"],
            "KORVO_TEST_ROUTED": routed,
            "KORVO_TEST_ROUTED_TIMES": str(routed_times),
            "KORVO_TEST_PROXY": proxy or "http://127.0.0.1:%d/" % cls.proxy.server_address[1],
            "KORVO_TEST_LOG": cache + ".log",
        })
        run = subprocess.run(["bash", SETUP], env=env, capture_output=True, text=True, timeout=600)
        run.tries = cls.lines(cache + ".log")
        run.pauses = cls.lines(cache + ".log.sleeps")
        return run

    @staticmethod
    def lines(path):
        if not os.path.exists(path):
            return []
        with open(path) as log:
            return log.read().splitlines()

    def cache_with_mbedtls(self, name):
        """A cache already holding the fresh cache's Mbed TLS folder and record."""
        cache = os.path.join(self.work, name)
        os.mkdir(cache)
        folder, version, suite = read_record(self.fresh)["mbedtls"]
        os.symlink(os.path.join(self.fresh, folder), os.path.join(cache, folder))
        with open(os.path.join(cache, "sources.txt"), "w") as record:
            record.write("mbedtls %s %s %s\n" % (folder, version, suite))
        return cache

    def assert_record(self, cache, name, version_start, suite):
        folder, version, recorded_suite = read_record(cache)[name]
        self.assertTrue(version.startswith(version_start), version)
        self.assertEqual(recorded_suite, suite)
        self.assertTrue(folder.startswith(name + "-"), folder)
        self.assertTrue(os.path.isdir(os.path.join(cache, folder, "debian")), folder)

    def assert_stopped(self, run, *named):
        self.assertNotEqual(run.returncode, 0, run.stdout)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        for text in named:
            self.assertIn(text, lines[0])
        self.assertNotIn("setup: ready", run.stdout)

    def test_empty_cache_gets_both_sources_of_debian_13(self):
        self.assertEqual(self.fresh_run.returncode, 0, self.fresh_run.stderr)
        self.assert_record(self.fresh, "mbedtls", "3.6.", "trixie")
        self.assert_record(self.fresh, "mimalloc", "3.0.", "trixie")
        self.assertNotIn("refused", self.fresh_run.stdout)
        self.assertEqual(self.fresh_run.stderr, "")

    def test_cache_holding_both_mimalloc_versions_records_the_debian_13_one(self):
        # What an earlier set-up left (the folder and the files it came
        # from), with another version's folder beside it and no record.
        cache = self.cache_with_mbedtls("both-versions")
        record = read_record(self.fresh)
        for name in os.listdir(self.fresh):
            if name.startswith("mimalloc"):
                os.symlink(os.path.join(self.fresh, name), os.path.join(cache, name))
        older = os.path.join(cache, "mimalloc-2.0.9+ds", "src")
        os.makedirs(older)
        open(os.path.join(older, "static.c"), "w").close()
        run = self.run_setup(cache)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(read_record(cache)["mimalloc"], record["mimalloc"])
        again = self.run_setup(cache)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(read_record(cache), read_record(self.fresh), "a second run changes nothing")

    def test_refused_mimalloc_falls_back_to_debian_12_until_debian_13_serves_it(self):
        cache = self.cache_with_mbedtls("refused")
        run = self.run_setup(cache, routed="mimalloc/trixie", routed_times=ATTEMPTS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.tries), ATTEMPTS)
        self.assertEqual(len(run.pauses), ATTEMPTS - 1)
        fallback = [line for line in run.stdout.splitlines() if not line.startswith("setup: ready")]
        self.assertEqual(len(fallback), 1, run.stdout)
        for text in ("mimalloc/trixie", "404", "mimalloc/bookworm",
                     "arena_eager_commit, page_full_retain and arena_reserve"):
            self.assertIn(text, fallback[0])
        self.assert_record(cache, "mimalloc", "2.0.9", "bookworm")

        os.remove(cache + ".log")
        served = self.run_setup(cache)
        self.assertEqual(served.returncode, 0, served.stderr)
        self.assertNotIn("2.0.9", served.stdout)
        self.assert_record(cache, "mimalloc", "3.0.", "trixie")

    def test_fetch_refused_for_a_while_is_tried_again(self):
        cache = self.cache_with_mbedtls("refused-twice")
        run = self.run_setup(cache, routed="mimalloc/trixie", routed_times=2)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.tries), 3)
        self.assertEqual(run.pauses, ["sleep 5"] * 2)
        self.assertNotIn("2.0.9", run.stdout)
        self.assert_record(cache, "mimalloc", "3.0.", "trixie")

    def test_failures_other_than_a_refused_mimalloc_stop_with_one_line(self):
        unreachable = "http://127.0.0.1:1/"
        cases = [
            # (case, routed fetch, proxy, environment, texts of the line, tries)
            ("refused mbedtls", "mbedtls/trixie", None, {}, ["mbedtls", "trixie", "404  Not Found"], ATTEMPTS),
            ("unreachable mirror", "mimalloc/trixie", unreachable, {}, ["mimalloc", "trixie", "Could not connect"],
             ATTEMPTS),
            ("unknown package", "", None, {"KORVO_MIMALLOC_SOURCE": "korvo-no-such-package/trixie"},
             ["korvo-no-such-package", "trixie", "Unable to find a source package"], 0),
            ("other version", "", None, {"KORVO_MIMALLOC_SOURCE": "mimalloc/bookworm"},
             ["mimalloc", "bookworm", "version 2.0.9+ds-2, not 3.0.x"], 0),
        ]
        for number, (case, routed, proxy, environment, texts, tries) in enumerate(cases):
            with self.subTest(case):
                if routed.startswith("mbedtls"):
                    cache = os.path.join(self.work, "stop-%d" % number)
                else:
                    cache = self.cache_with_mbedtls("stop-%d" % number)
                run = self.run_setup(cache, routed=routed, routed_times=ATTEMPTS, proxy=proxy, **environment)
                self.assert_stopped(run, *texts)
                self.assertEqual(len(run.tries), tries)
                self.assertNotIn("mimalloc", read_record(cache))


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("setup_tests.py: tools/setup.sh runs as root")
    unittest.main()
