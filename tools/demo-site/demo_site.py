#!/usr/bin/env python3
"""Clipvane's demo site: a loopback HTTP proxy that stands in for the video sites.

The sites Clipvane was made for (YouTube, Metacafe and Google Video as they
were in 2011) are gone. This program answers in their place: pointed at it
with http_proxy=http://127.0.0.1:PORT, the embedded browser loads watch pages
written in the forms the page parser looks for, and the download client gets
real short clips (made once with ffmpeg, a different picture size per
quality). It never forwards anything: a host it does not play gets a 502.

Requests for the site's own address (GET /_demo/log, or through the proxy
setting) reach the streams under /streams/ (HLS and DASH, made once with
ffmpeg: demo_streams) and the control endpoints: an index for humans, the list
of demo addresses, the request log and its reset.

Python 3 standard library only; see --help for the options.
"""

import argparse
import base64
import binascii
import hmac
import html
import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

# The helper modules beside this file are imported from the source tree, which
# stays free of compiled leftovers.
sys.dont_write_bytecode = True
from demo_clips import SetupError, default_data_dir, prepare_clips  # noqa: E402
from demo_pages import DemoSites, Reply, has_visitor_cookie, html_reply, text_reply  # noqa: E402
from demo_stream_files import SetupFailure, load_streams, prepare_streams  # noqa: E402
from demo_streams import DemoStreams  # noqa: E402

AUTH_REALM = "Clipvane demo"


class RequestLog:
    """Every proxied request, in arrival order; shared by all handler threads.

    An entry stays open until its response is sent. A client may hold the last
    byte before the handler thread has counted it, so the log waits a moment
    for open entries before it is read.
    """

    SETTLE_SECONDS = 2.0

    def __init__(self):
        self._changed = threading.Condition()
        self._entries = []
        self._open = set()

    def begin(self, entry):
        with self._changed:
            self._entries.append(entry)
            self._open.add(id(entry))
        return entry

    def set_status(self, entry, status):
        with self._changed:
            entry["status"] = status

    def finish(self, entry, bytes_sent):
        with self._changed:
            entry["bytes_sent"] = bytes_sent
            self._open.discard(id(entry))
            self._changed.notify_all()

    def to_json(self):
        with self._changed:
            self._changed.wait_for(lambda: not self._open, self.SETTLE_SECONDS)
            return json.dumps(self._entries, indent=1)

    def clear(self):
        with self._changed:
            self._entries.clear()
            self._open.clear()


# ---------------------------------------------------------------------------
# HTTP.


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, sites, streams, throttle_kib, proxy_auth, quiet):
        super().__init__(("127.0.0.1", port), DemoHandler)
        self.sites = sites
        self.streams = streams
        self.log = RequestLog()
        self.throttle = throttle_kib * 1024  # bytes per second; 0 = full speed
        self.proxy_auth = proxy_auth.encode() if proxy_auth else None
        self.quiet = quiet

    def origin(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def handle_error(self, request, client_address):
        # A client that goes away in the middle is part of normal life.
        if isinstance(sys.exc_info()[1], (ConnectionError, socket.timeout)):
            return
        super().handle_error(request, client_address)


class DemoHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive for the browser engine
    server_version = "ClipvaneDemo/1.0"
    timeout = 120  # an idle keep-alive connection lets its thread go

    # -- entry points --

    def do_GET(self):
        self.head_only = False
        self.dispatch()

    def do_HEAD(self):
        self.head_only = True
        self.dispatch()

    def do_CONNECT(self):
        # No tunnels: a tunnel would reach the outside world.
        self.head_only = False
        entry = self.begin_entry(self.path.rsplit(":", 1)[0].lower(), "")
        if self.authorised(entry):
            self.close_connection = True
            self.respond(text_reply(502, "demo-site: no tunnels here; only plain http to the demo hosts\n"),
                         entry)

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):
        if not self.server.quiet:
            sys.stderr.write("demo-site: %s\n" % (format % args))

    # -- dispatch --

    def dispatch(self):
        self.follow_proxy_connection()
        if self.path.startswith("/"):
            self.own_address(urlsplit(self.path).path)
            return
        parts = urlsplit(self.path)
        host = (parts.hostname or "").lower()
        if host in ("127.0.0.1", "localhost") and parts.port == self.server.server_address[1]:
            self.own_address(parts.path or "/")  # asked through a proxy setting
            return
        entry = self.begin_entry(host, parts.path)
        if not self.authorised(entry):
            return
        reply = None
        if parts.scheme.lower() == "http":
            reply = self.server.sites.answer(host, parts.path, parts.query, self.headers)
        if reply is None:
            reply = text_reply(502, "demo-site: %s is not one of the demo hosts; "
                                    "this proxy never reaches the outside world\n" % (host or "(no host)"))
        self.respond(reply, entry)

    def follow_proxy_connection(self):
        # Clients of a proxy often say "Proxy-Connection" where they mean "Connection".
        value = (self.headers.get("Proxy-Connection") or "").lower()
        if "close" in value:
            self.close_connection = True
        elif "keep-alive" in value and self.request_version == "HTTP/1.0":
            self.close_connection = False

    def begin_entry(self, host, path):
        cookie = self.headers.get("Cookie")
        return self.server.log.begin({
            "method": self.command,
            "url": self.path,
            "host": host,
            "path": path,
            "status": None,
            "cookie": cookie,
            "visitor_cookie": has_visitor_cookie(cookie),
            "proxy_authorization": self.headers.get("Proxy-Authorization") is not None,
            "user_agent": self.headers.get("User-Agent"),
            "bytes_sent": 0,
        })

    def authorised(self, entry):
        expected = self.server.proxy_auth
        if expected is None:
            return True
        scheme, _, token = (self.headers.get("Proxy-Authorization") or "").strip().partition(" ")
        try:
            given = base64.b64decode(token.strip(), validate=True)
        except (binascii.Error, ValueError):
            given = b""
        if scheme.lower() == "basic" and hmac.compare_digest(given, expected):
            return True
        self.respond(text_reply(407, "demo-site: proxy authentication required\n",
                                [("Proxy-Authenticate", 'Basic realm="%s"' % AUTH_REALM)]), entry)
        return False

    def own_address(self, path):
        # The streams on the site's own address, logged like the proxied
        # requests; the rest are the control pages.
        reply = self.server.streams.answer(path, self.headers)
        if reply is None:
            self.control(path)
            return
        self.respond(reply, self.begin_entry("127.0.0.1", path))

    def control(self, path):
        addresses = self.server.sites.addresses + self.server.streams.addresses(self.server.origin())
        if path == "/":
            reply = html_reply(200, index_page(addresses, self.server))
        elif path == "/_demo/addresses":
            reply = text_reply(200, "".join(a + "\n" for a, _ in addresses))
        elif path == "/_demo/log":
            reply = Reply(200, "application/json", self.server.log.to_json().encode())
        elif path == "/_demo/reset":
            self.server.log.clear()
            reply = text_reply(200, "ok\n")
        else:
            reply = text_reply(404, "demo-site: no such control page\n")
        self.respond(reply, None)

    # -- sending --

    def respond(self, reply, entry):
        self.body_sent = 0
        try:
            if entry is not None:
                self.server.log.set_status(entry, reply.status)
            self.send_response(reply.status)
            for name, value in reply.headers:
                self.send_header(name, value)
            if reply.status != 204:
                if reply.content_type:
                    self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(reply.length))
            self.send_header("Connection", "close" if self.close_connection else "keep-alive")
            self.end_headers()
            if not self.head_only and reply.status != 204:
                self.send_body(reply)
        except (ConnectionError, socket.timeout):
            self.close_connection = True
        finally:
            if entry is not None:
                self.server.log.finish(entry, self.body_sent)

    def send_body(self, reply):
        """Sends the body, paced to --throttle for media, counting in body_sent."""
        rate = self.server.throttle if reply.media else 0
        piece_size = max(1024, min(256 * 1024, rate // 20)) if rate else 1024 * 1024
        started = time.monotonic()
        while self.body_sent < reply.length:
            piece = reply.body(self.body_sent, min(piece_size, reply.length - self.body_sent))
            self.wfile.write(piece)
            self.body_sent += len(piece)
            if rate and self.body_sent < reply.length:
                delay = started + self.body_sent / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)


def index_page(addresses, server):
    rows = "\n".join("<li><code>%s</code><br>%s</li>" % (html.escape(address), html.escape(sentence))
                     for address, sentence in addresses)
    throttle = ("media are sent at about %d KiB/s" % (server.throttle // 1024)) if server.throttle \
        else "media are sent at full speed"
    auth = "; proxied requests need proxy credentials" if server.proxy_auth else ""
    return """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Clipvane demo site</title></head><body>
<h1>Clipvane demo site</h1>
<p>This program stands in for the video sites Clipvane was made for. Point a program at it with
<code>http_proxy=http://127.0.0.1:%d</code> and copy one of these addresses (%s%s):</p>
<ul>
%s
</ul>
<p>The addresses on 127.0.0.1 are streams (HLS and DASH) on the site's own address; a program
reaches them with or without the proxy setting.</p>
<p>Control pages: <code>/_demo/addresses</code> (the addresses above, one a line),
<code>/_demo/log</code> (every proxied request and every stream request as JSON: method, url, host, path,
status, cookie, visitor_cookie, proxy_authorization (whether the request carried credentials), user_agent,
bytes_sent) and <code>/_demo/reset</code> (empties the log).</p>
</body></html>
""" % (server.server_address[1], throttle, auth, rows)


# ---------------------------------------------------------------------------
# Start and stop.


def write_port_file(path, port):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".port.", dir=folder)
    with os.fdopen(fd, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


def parse_args(argv):
    def positive(text):
        value = int(text)
        if value <= 0:
            raise argparse.ArgumentTypeError("must be above 0")
        return value

    def positive_seconds(text):
        value = float(text)
        if not value > 0 or value > 3600:
            raise argparse.ArgumentTypeError("must be above 0 and at most 3600")
        return value

    def credentials(text):
        if ":" not in text:
            raise argparse.ArgumentTypeError("must read USER:PASSWORD")
        return text

    parser = argparse.ArgumentParser(description="Loopback stand-in for the video sites Clipvane reads.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free port)")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    parser.add_argument("--data", default=default_data_dir(), help="folder of the generated clips")
    parser.add_argument("--throttle", type=positive, default=0, metavar="KIB_PER_SECOND",
                        help="send every media response at about this rate")
    parser.add_argument("--large-stream", type=positive, default=0, metavar="MIB",
                        help="enable watch?v=large, a stream of this many MiB")
    parser.add_argument("--live-pace", type=positive_seconds, default=2.0, metavar="SECONDS",
                        help="the live playlist gains a segment this often (default: 2, its segments' length)")
    parser.add_argument("--proxy-auth", type=credentials, metavar="USER:PASSWORD",
                        help="demand these proxy credentials on every proxied request")
    parser.add_argument("--quiet", action="store_true", help="print no request lines")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    # Until the server runs, a signal simply ends the program; clips being
    # made are stopped and their temporaries removed on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        clips = prepare_clips(args.data, args.quiet)
        streams = load_streams(prepare_streams(args.data, args.quiet,
                                               lambda text: print("demo-site: " + text, file=sys.stderr)))
        server = DemoServer(args.port, DemoSites(clips, args.large_stream), DemoStreams(streams, args.live_pace),
                            args.throttle, args.proxy_auth, args.quiet)
    except (SetupError, SetupFailure, OSError) as error:
        print("demo-site: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130

    # Signals are taken by the main thread alone, with sigwait below; the
    # handler threads started from here on inherit the block.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    serving.start()
    port = server.server_address[1]
    if args.port_file:
        try:
            write_port_file(args.port_file, port)
        except OSError as error:
            print("demo-site: cannot write the port file: %s" % error, file=sys.stderr)
            return 1
    print("demo-site listening on 127.0.0.1:%d" % port, flush=True)

    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    server.shutdown()
    server.server_close()
    if args.port_file:
        try:
            os.unlink(args.port_file)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

