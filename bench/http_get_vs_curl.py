#!/usr/bin/env python3
"""Downloads the same file from a loopback server with `clipvane-tool http-get`
and with curl, in one run, and reports the ratios (ours / curl) of wall time
and CPU time, the context switches, our peak memory, and how closely a
bandwidth-limited download holds its limit. Two servers: our own small one
(bench_http_server) and nginx serving a file (a sparse one, so the disk does
not count). It reports numbers only; nothing here passes or fails.

usage: http_get_vs_curl.py [--bin BUILD/bin] [--size BYTES] [--repeat N]
                           [--limit BYTES_PER_SECOND] [--seconds S]
                           [--server bench|nginx|both]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

NGINX = "/usr/sbin/nginx"


def run(cmd):
    """Runs cmd; returns wall seconds, CPU seconds, peak memory in KiB, exit
    code and context switches (voluntary + involuntary).

    GNU time measures it when present: the peak memory of a child that Python
    forks would otherwise include the copy of Python itself."""
    if os.access("/usr/bin/time", os.X_OK):
        p = subprocess.run(["/usr/bin/time", "-f", "@@ %e %U %S %M %c %w"] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = [l for l in p.stderr.splitlines() if l.startswith("@@ ")][-1].split()
        return (float(line[1]), float(line[2]) + float(line[3]), int(line[4]), p.returncode,
                int(line[5]) + int(line[6]))
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    return (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status),
            usage.ru_nvcsw + usage.ru_nivcsw)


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
    return (min(r[0] for r in results), min(r[1] for r in results), max(r[2] for r in results),
            min(r[4] for r in results))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_accepting(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def start_nginx(size):
    """nginx in the foreground serving a sparse file of `size` bytes; returns
    (process, url, folder)."""
    folder = tempfile.mkdtemp(prefix="clipvane-bench-nginx-")
    # nginx started by root serves as an unprivileged worker: it must be able to read.
    os.chmod(folder, 0o755)
    os.makedirs(os.path.join(folder, "www"))
    os.makedirs(os.path.join(folder, "tmp"))
    with open(os.path.join(folder, "www", "file.bin"), "wb") as f:
        f.truncate(size)
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off;\nworker_processes 1;\npid %(d)s/nginx.pid;\nerror_log %(d)s/error.log;\n"
                "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
                "  client_body_temp_path %(d)s/tmp;\n  proxy_temp_path %(d)s/tmp;\n"
                "  fastcgi_temp_path %(d)s/tmp;\n  uwsgi_temp_path %(d)s/tmp;\n  scgi_temp_path %(d)s/tmp;\n"
                "  server { listen 127.0.0.1:%(p)d; root %(d)s/www; sendfile on; }\n}\n" % {"d": folder, "p": port})
    process = subprocess.Popen([NGINX, "-p", folder, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_accepting(port):
        stop_nginx(process)
        shutil.rmtree(folder, ignore_errors=True)
        sys.exit("nginx did not come up")
    return process, "http://127.0.0.1:%d/file.bin" % port, folder


def stop_nginx(process):
    # SIGTERM: the master takes its worker with it (SIGKILL would orphan it).
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def compare(tool, url, repeat):
    out = os.path.join(tempfile.gettempdir(), "clipvane-bench-%d.bin" % os.getpid())
    rm = lambda: os.path.exists(out) and os.unlink(out)
    rows = [
        ("discarded body", [tool, "http-get", url, "-"], ["curl", "-s", "-o", "/dev/null", url], None),
        ("to a file", [tool, "http-get", url, out], ["curl", "-s", "-o", out, url], rm),
    ]
    for name, ours, theirs, cleanup in rows:
        ow, oc, om, ox = best(ours, repeat, cleanup)
        cw, cc, cm, cx = best(theirs, repeat, cleanup)
        print("  %-15s wall %.2fs vs curl %.2fs  ratio %.2f | cpu %.2fs vs %.2fs  ratio %.2f | "
              "context switches %d vs %d | peak memory %.1f MiB (curl %.1f MiB)"
              % (name, ow, cw, ow / cw, oc, cc, oc / max(cc, 1e-6), ox, cx, om / 1024, cm / 1024))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--limit", type=int, default=1000000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--server", choices=("bench", "nginx", "both"), default="both")
    a = ap.parse_args()
    tool = os.path.join(a.bin, "clipvane-tool")
    server_bin = os.path.join(a.bin, "bench_http_server")
    for b in (tool,) + ((server_bin,) if a.server != "nginx" else ()):
        if not os.access(b, os.X_OK):
            sys.exit("missing %s: build the clipvane-tool and bench_http_server targets" % b)

    if a.server in ("nginx", "both"):
        if not os.access(NGINX, os.X_OK):
            sys.exit("missing %s" % NGINX)
        nginx, url, folder = start_nginx(a.size)
        try:
            print("nginx: download of %d bytes from 127.0.0.1, best of %d runs each" % (a.size, a.repeat))
            compare(tool, url, a.repeat)
        finally:
            stop_nginx(nginx)
            shutil.rmtree(folder, ignore_errors=True)
    if a.server == "nginx":
        return

    server = subprocess.Popen([server_bin], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = "http://127.0.0.1:%d/bytes/%d" % (port, a.size)
        print("bench_http_server: download of %d bytes from 127.0.0.1, best of %d runs each" % (a.size, a.repeat))
        compare(tool, url, a.repeat)

        size = a.limit * a.seconds
        lurl = "http://127.0.0.1:%d/bytes/%d" % (port, size)
        ow, _, _, code, _ = run([tool, "http-get", "--limit", str(a.limit), lurl, "-"])
        cw, _, _, _, _ = run(["curl", "-s", "--limit-rate", str(a.limit), "-o", "/dev/null", lurl])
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
