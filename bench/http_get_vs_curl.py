#!/usr/bin/env python3
"""Downloads the same file from a loopback server with `clipvane-tool http-get`
and with curl, in one run, and reports the ratios (ours / curl) of wall time
and CPU time, our peak memory, and how closely a bandwidth-limited download
holds its limit. It reports numbers only; nothing here passes or fails.

usage: http_get_vs_curl.py [--bin BUILD/bin] [--size BYTES] [--repeat N]
                           [--limit BYTES_PER_SECOND] [--seconds S]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def run(cmd):
    """Runs cmd; returns wall seconds, CPU seconds, peak memory in KiB, exit code.

    GNU time measures it when present: the peak memory of a child that Python
    forks would otherwise include the copy of Python itself."""
    if os.access("/usr/bin/time", os.X_OK):
        p = subprocess.run(["/usr/bin/time", "-f", "@@ %e %U %S %M"] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = [l for l in p.stderr.splitlines() if l.startswith("@@ ")][-1].split()
        return float(line[1]), float(line[2]) + float(line[3]), int(line[4]), p.returncode
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def best(cmd, repeat, cleanup=None):
    results = []
    for _ in range(repeat):
        results.append(run(cmd))
        if cleanup:
            cleanup()
    failed = [r for r in results if r[3] != 0]
    if failed:
        sys.exit("command failed (%d): %s" % (failed[0][3], " ".join(cmd)))
    # The fastest run of each program: the least disturbed by the machine.
    return min(r[0] for r in results), min(r[1] for r in results), max(r[2] for r in results)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--limit", type=int, default=1000000)
    ap.add_argument("--seconds", type=int, default=10)
    a = ap.parse_args()
    tool = os.path.join(a.bin, "clipvane-tool")
    server_bin = os.path.join(a.bin, "bench_http_server")
    for b in (tool, server_bin):
        if not os.access(b, os.X_OK):
            sys.exit("missing %s: build the clipvane-tool and bench_http_server targets" % b)

    server = subprocess.Popen([server_bin], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = "http://127.0.0.1:%d/bytes/%d" % (port, a.size)
        out = os.path.join(tempfile.gettempdir(), "clipvane-bench-%d.bin" % os.getpid())
        rm = lambda: os.path.exists(out) and os.unlink(out)

        print("download of %d bytes from 127.0.0.1, best of %d runs each" % (a.size, a.repeat))
        rows = [
            ("discarded body", [tool, "http-get", url, "-"], ["curl", "-s", "-o", "/dev/null", url], None),
            ("to a file", [tool, "http-get", url, out], ["curl", "-s", "-o", out, url], rm),
        ]
        for name, ours, theirs, cleanup in rows:
            ow, oc, om, = best(ours, a.repeat, cleanup)
            cw, cc, cm = best(theirs, a.repeat, cleanup)
            print("%-15s wall %.2fs vs curl %.2fs  ratio %.2f | cpu %.2fs vs %.2fs  ratio %.2f | "
                  "peak memory %.1f MiB (curl %.1f MiB)"
                  % (name, ow, cw, ow / cw, oc, cc, oc / max(cc, 1e-6), om / 1024, cm / 1024))

        size = a.limit * a.seconds
        lurl = "http://127.0.0.1:%d/bytes/%d" % (port, size)
        ow, _, _, code = run([tool, "http-get", "--limit", str(a.limit), lurl, "-"])
        cw, _, _, _ = run(["curl", "-s", "--limit-rate", str(a.limit), "-o", "/dev/null", lurl])
        print("limited to %d B/s, %d bytes: clipvane %.0f B/s (%+.1f%% off the limit, exit %d), "
              "curl %.0f B/s (%+.1f%%)"
              % (a.limit, size, size / ow, (size / ow / a.limit - 1) * 100, code, size / cw,
                 (size / cw / a.limit - 1) * 100))
        print("goals: both ratios at most 1.0, peak memory under 30 MiB, limited rate within 5%")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
