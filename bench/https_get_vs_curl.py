#!/usr/bin/env python3
"""Downloads the same file over TLS from nginx on loopback with
`clipvane-tool http-get` and with curl, in one run, and reports the ratios
(ours / curl) of wall time and CPU time and both programs' peak memory. The
certificate is made for the run with the openssl command and trusted through
SSL_CERT_FILE (ours) and --cacert (curl). It reports numbers only; nothing
here passes or fails.

usage: https_get_vs_curl.py [--bin BUILD/bin] [--size BYTES] [--repeat N]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from http_get_vs_curl import best


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    tool = os.path.join(a.bin, "clipvane-tool")
    for program in (tool, "/usr/sbin/nginx", shutil.which("openssl"), shutil.which("curl")):
        if not program or not os.access(program, os.X_OK):
            sys.exit("missing %s" % (program or "openssl or curl"))

    work = tempfile.mkdtemp(prefix="clipvane-https-bench-")
    nginx = None
    try:
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        www = os.path.join(work, "www")
        os.mkdir(www)
        with open(os.path.join(www, "big.bin"), "wb") as f:
            f.truncate(a.size)  # sparse: the disk plays no part
        port = free_port()
        temp = "".join("%s_temp_path %s/%s;" % (k, work, k) for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off; master_process off; worker_processes 1; pid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents {}\nhttp { access_log off; %s\n"
                    "server { listen 127.0.0.1:%d ssl; ssl_certificate %s; ssl_certificate_key %s; root %s; } }\n"
                    % (work, work, temp, port, cert, key, www))
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", work, "-e", os.path.join(work, "error.log"), "-c", conf])
        if not wait_for(port):
            sys.exit("nginx did not start")

        url = "https://localhost:%d/big.bin" % port
        out = os.path.join(work, "out.bin")
        rm = lambda: os.path.exists(out) and os.unlink(out)
        os.environ["SSL_CERT_FILE"] = cert
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"):
            os.environ.pop(name, None)

        print("TLS download of %d bytes from nginx on 127.0.0.1, best of %d runs each" % (a.size, a.repeat))
        rows = [
            ("discarded body", [tool, "http-get", url, "-"], ["curl", "-s", "--cacert", cert, "-o", "/dev/null", url], None),
            ("to a file", [tool, "http-get", url, out], ["curl", "-s", "--cacert", cert, "-o", out, url], rm),
        ]
        for name, ours, theirs, cleanup in rows:
            ow, oc, om = best(ours, a.repeat, cleanup)
            cw, cc, cm = best(theirs, a.repeat, cleanup)
            print("%-15s wall %.2fs vs curl %.2fs  ratio %.2f | cpu %.2fs vs %.2fs  ratio %.2f | "
                  "peak memory %.1f MiB (curl %.1f MiB)"
                  % (name, ow, cw, ow / cw, oc, cc, oc / max(cc, 1e-6), om / 1024, cm / 1024))
        print("goals: wall and cpu ratios at most 1.1, peak memory under 40 MiB")
    finally:
        if nginx:
            nginx.kill()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
