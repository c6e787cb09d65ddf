#!/usr/bin/env python3
"""Downloads one large stream through the whole job runner window, offscreen
(page in the browser engine, transfer with the progress panel painting), and
through `clipvane-tool http-get`, in one run, both from the demo site on
loopback. Reports the transfer times and the window's extra share (its
transfer against the bare client's whole run). Numbers only; nothing here
passes or fails.

usage: download_window_vs_http_get.py [--bin BUILD/bin] [--size MIB] [--repeat N]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LARGE_PAGE = "http://www.youtube.com/watch?v=large"
# The Normal-quality stream of that page, as the page gives it.
LARGE_STREAM = "http://v5.demo-streams.youtube.com/videoplayback?id=large&itag=5&key=yt1"


def start_site(here, work, size):
    port_file = os.path.join(work, "port")
    site = subprocess.Popen([sys.executable, os.path.join(here, "..", "tools", "demo-site", "demo_site.py"),
                             "--port-file", port_file, "--data", os.path.join(work, "clips"),
                             "--large-stream", str(size), "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(1200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return site, int(open(port_file).read())
        if site.poll() is not None:
            sys.exit("the demo site did not start")
        time.sleep(0.05)
    site.kill()
    sys.exit("the demo site did not start within a minute")


def window_run(tool, env, out):
    """The window's transfer time in seconds, from its --timing report."""
    shutil.rmtree(out, ignore_errors=True)
    p = subprocess.run([tool, "download", "--timing", out, LARGE_PAGE], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("clipvane-tool download failed:\n" + p.stdout + p.stderr)
    times = re.findall(r"^transfer-ms (\d+)$", p.stderr, re.M)
    if not times:
        sys.exit("no transfer time reported:\n" + p.stderr)
    return int(times[-1]) / 1000.0


def client_run(tool, env, target):
    start = time.monotonic()
    p = subprocess.run([tool, "http-get", LARGE_STREAM, target], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if p.returncode != 0:
        sys.exit("clipvane-tool http-get failed:\n" + p.stdout + p.stderr)
    return wall


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--size", type=int, default=512, help="MiB")
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    tool = os.path.join(a.bin, "clipvane-tool")
    if not os.access(tool, os.X_OK):
        sys.exit("build first: %s is missing" % tool)

    work = tempfile.mkdtemp(prefix="clipvane-bench-")
    site, port = start_site(here, work, a.size)
    try:
        env = dict(os.environ, http_proxy="http://127.0.0.1:%d" % port, QT_QPA_PLATFORM="offscreen",
                   XDG_DATA_HOME=os.path.join(work, "data"))
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        out = os.path.join(work, "out")
        window, client = [], []
        # Alternate the two, so a busy moment of the machine hits both alike.
        for _ in range(a.repeat):
            window.append(window_run(tool, env, out))
            client.append(client_run(tool, env, os.path.join(work, "plain.bin")))
            os.unlink(os.path.join(work, "plain.bin"))
        w, c = statistics.median(window), statistics.median(client)
        print("stream: %d MiB from the demo site on loopback, %d runs each (medians)" % (a.size, a.repeat))
        print("window transfer (panel painting):  %.3f s" % w)
        print("http-get whole run:                %.3f s" % c)
        print("window / http-get:                 %.2f" % (w / c))
        print("window's extra share:              %+.1f %%" % ((w / c - 1) * 100))
    finally:
        site.send_signal(signal.SIGTERM)
        site.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
