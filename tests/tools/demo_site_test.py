#!/usr/bin/env python3
"""The demo site (tools/demo-site) through real HTTP on loopback.

Two sites start together on one empty clip folder (which also shows that
concurrent starts make the clips safely): an open one with the large stream,
and a guarded one with proxy credentials and a throttle. Requests go through
them as a proxy client would send them; downloaded clips are checked with
ffprobe.
"""

import base64
import email.utils
import http.client
import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SITE = os.path.join(ROOT, "tools", "demo-site", "demo_site.py")
# Making the clips takes a few seconds; two sites at once on two cores, more.
START_TIMEOUT = 90
CREDENTIALS = "demo:open-sesame"
THROTTLE_KIB = 256
LARGE_MIB = 3

DEMO_ADDRESSES = [
    "http://www.youtube.com/watch?v=all-forms",
    "http://www.youtube.com/watch?v=meta-title",
    "http://www.youtube.com/watch?v=plain-title",
    "http://www.youtube.com/watch?v=age-gate",
    "http://www.youtube.com/watch?v=not-available",
    "http://www.youtube.com/watch?v=no-stream",
    "http://www.youtube.com/watch?v=stream-404",
    "http://www.youtube.com/watch?v=large",
    "http://www.metacafe.com/watch/1001/skate_trick/",
    "http://www.metacafe.com/watch/1002/hostile/",
    "http://video.google.com/videoplay?docid=2001",
    "http://www.videopages.example/plain",
    "http://www.videopages.example/sources",
    "http://www.videopages.example/scripted",
    "http://www.videopages.example/manifest",
    "http://www.videopages.example/og",
    "http://www.videopages.example/jsonld",
    "http://www.videopages.example/framed",
    "http://www.videopages.example/referer",
    "http://www.videopages.example/cookie",
    "http://www.videopages.example/empty",
    "http://www.videopages.example/endless",
]


class DemoSite:
    """One demo site process, started with a port file in a folder of its own."""

    def __init__(self, data, *options, env=None):
        self.folder = tempfile.mkdtemp(prefix="demo-site-test-")
        self.port_file = os.path.join(self.folder, "port")
        self.process = subprocess.Popen(
            [sys.executable, SITE, "--data", data, "--port-file", self.port_file, "--quiet", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.port = None

    def wait_ready(self):
        """Reads the one line the site prints when it listens; returns the port."""
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            if not selector.select(START_TIMEOUT):
                raise AssertionError("the demo site did not start within %d s" % START_TIMEOUT)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"demo-site listening on 127\.0\.0\.1:(\d+)\n", line)
        if not match:
            raise AssertionError("unexpected first line %r; stderr: %s" % (line, self.process.stderr.read()))
        self.port = int(match.group(1))
        return self.port

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")


def fetch(port, target, headers=None, method="GET"):
    """One request to the site: `target` absolute (proxied) or a path (control)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request(method, target, headers=headers or {})
        response = connection.getresponse()
        return Response(response.status, response.headers, response.read())
    finally:
        connection.close()


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


def map_entry(video_id, itag):
    """A stream map entry as the page writes it, with the "," the parser cuts at."""
    return ("%d|http:\\/\\/v%d.demo-streams.youtube.com\\/videoplayback?id=%s\\u0026itag=%d\\u0026key=yt1,"
            % (itag, itag, video_id, itag))


def image_source(video_id):
    return ('img.src = "http:\\/\\/v5.demo-streams.youtube.com\\/generate_204'
            '?id=%s\\u0026itag=5\\u0026key=yt1"' % video_id)


def probe(data):
    """Container and picture size of a media file, by ffprobe."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                              "format=format_name:stream=codec_type,width,height", "-of", "json", f.name],
                             check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    video = [s for s in info["streams"] if s["codec_type"] == "video"]
    audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
    return info["format"]["format_name"], (video[0]["width"], video[0]["height"]), len(audio)


def stream_addresses(port):
    """The streams the site lists after its proxied pages, on its own address."""
    return ["http://127.0.0.1:%d/streams/%s" % (port, path) for path in STREAM_PATHS]


STREAM_PATHS = ["hls/master.m3u8", "fmp4/master.m3u8", "byterange/index.m3u8", "aes/iv.m3u8", "aes/sequence.m3u8",
                "live/index.m3u8", "dash/timeline.mpd", "dash/list.mpd", "dash/protected.mpd"]


class DemoSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="demo-site-data-")
        cls.data = os.path.join(cls.temp, "clips")
        cls.open_site = DemoSite(cls.data, "--large-stream", str(LARGE_MIB))
        cls.guarded_site = DemoSite(cls.data, "--throttle", str(THROTTLE_KIB), "--proxy-auth", CREDENTIALS)
        try:
            cls.port = cls.open_site.wait_ready()
            cls.guarded_port = cls.guarded_site.wait_ready()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.open_site.stop()
        cls.guarded_site.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(fetch(self.port, "/_demo/reset").text, "ok\n")

    def log(self, port=None):
        return json.loads(fetch(port or self.port, "/_demo/log").body)

    def page(self, address):
        response = fetch(self.port, address)
        self.assertEqual(response.status, 200, address)
        self.assertTrue(response.headers["Content-Type"].startswith("text/html"))
        return response.text

    # -- start --

    def test_started_together_on_one_folder_they_share_whole_clips(self):
        self.assertEqual(sorted(os.listdir(self.data)),
                         ["googlevideo-v1.mp4", "itag18-v1.mp4", "itag22-v1.mp4", "itag37-v1.mp4",
                          "itag5-v1.flv", "metacafe-v1.flv", "streams-v1", "ts360-v1.ts", "ts720-v1.ts"])
        for site in (self.open_site, self.guarded_site):
            with open(site.port_file) as f:
                self.assertEqual(f.read().strip(), str(site.port))

    def test_missing_ffmpeg_is_reported_before_listening(self):
        empty = tempfile.mkdtemp(dir=self.temp)
        site = DemoSite(os.path.join(empty, "clips"), env=dict(os.environ, PATH=empty))
        try:
            out, err = site.process.communicate(timeout=30)
            self.assertNotEqual(site.process.returncode, 0)
            self.assertEqual(out, "")
            self.assertIn("ffmpeg was not found on PATH", err)
        finally:
            site.stop()

    def test_sigterm_ends_it_at_once(self):
        site = DemoSite(self.data)
        try:
            port = site.wait_ready()
            site.process.send_signal(signal.SIGTERM)
            self.assertEqual(site.process.wait(timeout=5), 0)
            self.assertFalse(os.path.exists(site.port_file))
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
        finally:
            site.stop()

    # -- pages --

    def test_primary_pages_carry_the_markers_the_parser_reads(self):
        rows = {
            "all-forms": (["<title>YouTube - Ocean &amp; Sky</title>", map_entry("all-forms", 37),
                           map_entry("all-forms", 22), map_entry("all-forms", 18), image_source("all-forms")],
                          []),
            "meta-title": (['<meta name="title" content="City Lights">', map_entry("meta-title", 22),
                            map_entry("meta-title", 18), image_source("meta-title")],
                           ["<title>", "itag=37"]),
            "plain-title": (["<title>Plain Title</title>", map_entry("plain-title", 18),
                             image_source("plain-title")],
                            ["<title>YouTube - ", 'meta name="title"', "itag=22", "itag=37"]),
            "age-gate": (["Please verify you are 18 or older"], []),
            "not-available": (["This functionality is not available right now"], []),
            "no-stream": (["<title>YouTube - Nothing To Fetch</title>"], ["img.src = ", "itag=18", "|http:"]),
            "stream-404": (["<title>YouTube - Missing Stream</title>", map_entry("stream-404", 37),
                            map_entry("stream-404", 22), map_entry("stream-404", 18),
                            image_source("stream-404")], []),
            "large": (["<title>YouTube - Large Stream</title>", map_entry("large", 18),
                       image_source("large")],
                      ["itag=22", "itag=37"]),
        }
        for video_id, (present, absent) in rows.items():
            with self.subTest(video_id):
                text = self.page("http://www.youtube.com/watch?v=" + video_id)
                for marker in present:
                    self.assertIn(marker, text)
                for marker in absent:
                    self.assertNotIn(marker, text)
        # The bare domain is the same site.
        self.assertIn("City Lights", self.page("http://youtube.com/watch?v=meta-title"))

    def test_second_and_third_site_pages(self):
        skate = self.page("http://www.metacafe.com/watch/1001/skate_trick/")
        self.assertIn("<title>Skate Trick - Video</title>", skate)
        name = "%255BFrom%2520www.metacafe.com%255D%2520Skate%2520Trick.flv"
        self.assertIn(name, skate)
        # The stream name must hold the page's first ".flv".
        self.assertEqual(skate.lower().index(".flv"), skate.index(name) + len(name) - 4)

        hostile = self.page("http://www.metacafe.com/watch/1002/hostile/")
        self.assertIn("<title>../../../../tmp/.clipvane-demo-escape - Video</title>", hostile)
        self.assertIn("%2520Escape.flv", hostile)

        google = self.page("http://video.google.com/videoplay?docid=2001")
        self.assertIn("<title>Ocean Waves</title>", google)
        self.assertIn('<a href="http://vp.video.google.com/videodownload?docid=2001">this link</a>', google)

    # -- streams --

    def test_streams_serve_a_clip_of_the_chosen_quality(self):
        def relocated(itag):
            return "http://v1.lscache%d.c.youtube.com/videoplayback?id=all-forms&itag=%d&key=yt1" % (
                {5: 1, 18: 2, 22: 3, 37: 4}[itag], itag)

        def stream(itag):
            return ("http://v%d.demo-streams.youtube.com/videoplayback?id=all-forms&itag=%d&key=yt1"
                    % (itag, itag))

        rows = {
            # name: (address, relocation or None, content type, container, picture size)
            "hd1080": (stream(37), relocated(37), "video/mp4", "mp4", (1920, 1080)),
            "hd720": (stream(22), relocated(22), "video/mp4", "mp4", (1280, 720)),
            "hq": (stream(18), relocated(18), "video/mp4", "mp4", (640, 360)),
            # The image source with generate_204 turned into videoplayback.
            "normal": (stream(5), relocated(5), "video/x-flv", "flv", (320, 240)),
            "second_site": ("http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Trick.flv", None,
                            "video/x-flv", "flv", (400, 300)),
            "second_site_hostile": (
                "http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Escape.flv", None,
                "video/x-flv", "flv", (400, 300)),
            "third_site": ("http://vp.video.google.com/videodownload?docid=2001", None, "video/mp4", "mp4",
                           (480, 270)),
        }
        for name, (address, relocation, content_type, container, size) in rows.items():
            with self.subTest(name):
                response = fetch(self.port, address)
                if relocation:
                    self.assertEqual(response.status, 302)
                    self.assertEqual(response.headers["Location"], relocation)
                    response = fetch(self.port, relocation)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.headers["Content-Type"], content_type)
                self.assertEqual(int(response.headers["Content-Length"]), len(response.body))
                found_container, found_size, audio_streams = probe(response.body)
                self.assertIn(container, found_container.split(","))
                self.assertEqual(found_size, size)
                self.assertEqual(audio_streams, 1)

    def test_addresses_without_a_stream_answer_404(self):
        rows = {
            "stream_404_page": (self.port, "http://v18.demo-streams.youtube.com/videoplayback"
                                           "?id=stream-404&itag=18&key=yt1"),
            "stream_404_cache": (self.port, "http://v1.lscache2.c.youtube.com/videoplayback"
                                            "?id=stream-404&itag=18&key=yt1"),
            "quality_not_on_page": (self.port, "http://v37.demo-streams.youtube.com/videoplayback"
                                               "?id=meta-title&itag=37&key=yt1"),
            "unknown_video": (self.port, "http://www.youtube.com/watch?v=nothing-here"),
            "unknown_path": (self.port, "http://www.youtube.com/results?q=x"),
            "favicon": (self.port, "http://www.youtube.com/favicon.ico"),
            "unknown_second_site_file": (self.port, "http://v.mccont.com/ItemFiles/Other.flv"),
            "unknown_third_site_doc": (self.port, "http://vp.video.google.com/videodownload?docid=9"),
            "large_without_option": (self.guarded_port, "http://www.youtube.com/watch?v=large"),
        }
        for name, (port, address) in rows.items():
            with self.subTest(name):
                response = fetch(port, address, {"Proxy-Authorization": basic(CREDENTIALS)})
                self.assertEqual(response.status, 404)
                self.assertTrue(response.headers["Content-Type"].startswith("text/html"))
                self.assertEqual(int(response.headers["Content-Length"]), len(response.body))

    def test_generate_204_answers_no_content(self):
        response = fetch(self.port,
                         "http://v5.demo-streams.youtube.com/generate_204?id=all-forms&itag=5&key=yt1")
        self.assertEqual(response.status, 204)
        self.assertEqual(response.body, b"")

    def test_large_stream_is_the_counting_pattern(self):
        self.assertIn("Large Stream", self.page("http://www.youtube.com/watch?v=large"))
        for itag, content_type in ((18, "video/mp4"), (5, "video/x-flv")):
            with self.subTest(itag=itag):
                first = fetch(self.port, "http://v%d.demo-streams.youtube.com/videoplayback?id=large&itag=%d"
                                         "&key=yt1" % (itag, itag))
                self.assertEqual(first.status, 302)
                response = fetch(self.port, first.headers["Location"])
                self.assertEqual(response.headers["Content-Type"], content_type)
                length = LARGE_MIB * 1048576
                self.assertEqual(int(response.headers["Content-Length"]), length)
                expected = (bytes(range(251)) * (length // 251 + 1))[:length]
                self.assertTrue(response.body == expected, "byte i of the body must be i mod 251")

    # -- cookie and log --

    def test_visitor_cookie_is_set_once_and_logged_on_streams(self):
        first = fetch(self.port, "http://www.youtube.com/watch?v=all-forms", {"User-Agent": "demo-test"})
        visitor, preference = first.headers.get_all("Set-Cookie")
        match = re.fullmatch(r"VISITOR_INFO1_LIVE=([A-Za-z0-9_-]{11}); Domain=\.youtube\.com; Path=/; "
                             r"Expires=(.+)", visitor)
        self.assertIsNotNone(match, visitor)
        ahead = email.utils.parsedate_to_datetime(match.group(2)).timestamp() - time.time()
        self.assertTrue(360 * 86400 < ahead < 370 * 86400, ahead)
        # A second cookie after it, so that the browser store's text for the
        # site holds the ";" the program cuts the visitor cookie at.
        self.assertTrue(preference.startswith("PREF="), preference)
        self.assertIn("; Domain=.youtube.com; Path=/; Expires=", preference)

        cookie = "VISITOR_INFO1_LIVE=%s;" % match.group(1)  # as the download client sends it
        again = fetch(self.port, "http://www.youtube.com/watch?v=meta-title",
                      {"Cookie": "PREF=f1; " + cookie})
        self.assertIsNone(again.headers.get_all("Set-Cookie"))

        stream = "http://v18.demo-streams.youtube.com/videoplayback?id=all-forms&itag=18&key=yt1"
        relocation = fetch(self.port, stream, {"Cookie": cookie}).headers["Location"]
        media = fetch(self.port, relocation, {"Cookie": cookie, "User-Agent": "Mozilla/3.0 (compatible)"})
        fetch(self.port, relocation, {"Cookie": "VISITOR_INFO1_LIVE=; other=1"})

        log = self.log()
        self.assertEqual([(e["url"], e["status"], e["visitor_cookie"]) for e in log], [
            ("http://www.youtube.com/watch?v=all-forms", 200, False),
            ("http://www.youtube.com/watch?v=meta-title", 200, True),
            (stream, 302, True),
            (relocation, 200, True),
            (relocation, 200, False),
        ])
        self.assertEqual(log[0]["user_agent"], "demo-test")
        self.assertIsNone(log[0]["cookie"])
        self.assertEqual(log[3], {
            "method": "GET", "url": relocation, "host": "v1.lscache2.c.youtube.com", "path": "/videoplayback",
            "status": 200, "cookie": cookie, "visitor_cookie": True, "proxy_authorization": False,
            "user_agent": "Mozilla/3.0 (compatible)", "bytes_sent": len(media.body),
        })

    def test_stream_files_answer_byte_ranges_and_are_logged(self):
        whole = fetch(self.port, "/streams/byterange/all.ts")
        self.assertEqual(whole.status, 200)
        cases = [("bytes=0-187", 206, whole.body[:188], "bytes 0-187/%d" % len(whole.body)),
                 ("bytes=%d-" % (len(whole.body) - 10), 206, whole.body[-10:],
                  "bytes %d-%d/%d" % (len(whole.body) - 10, len(whole.body) - 1, len(whole.body))),
                 ("bytes=%d-" % len(whole.body), 416, None, "bytes */%d" % len(whole.body)),
                 ("bytes=9-3", 200, whole.body, None),
                 ("pages=1-2", 200, whole.body, None)]
        for range_value, status, body, content_range in cases:
            with self.subTest(range_value):
                part = fetch(self.port, "/streams/byterange/all.ts", {"Range": range_value})
                self.assertEqual(part.status, status)
                self.assertEqual(part.headers.get("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(part.body, body)
        self.assertEqual(fetch(self.port, "/streams/hls/v999/index.m3u8").status, 404)
        paths = [entry["path"] for entry in self.log()]
        self.assertEqual(paths.count("/streams/byterange/all.ts"), 1 + len(cases))

    def test_control_endpoints(self):
        addresses = fetch(self.port, "/_demo/addresses")
        self.assertEqual(addresses.headers["Content-Type"], "text/plain; charset=utf-8")
        self.assertEqual(addresses.text.splitlines(), DEMO_ADDRESSES + stream_addresses(self.port))
        guarded = fetch(self.guarded_port, "/_demo/addresses").text.splitlines()
        self.assertEqual(guarded, [a for a in DEMO_ADDRESSES if not a.endswith("=large")] +
                         stream_addresses(self.guarded_port))

        index = fetch(self.port, "/")
        self.assertTrue(index.headers["Content-Type"].startswith("text/html"))
        positions = [index.text.index(address) for address in DEMO_ADDRESSES]
        self.assertEqual(positions, sorted(positions))

        # Control requests are not proxied requests: they stay out of the log.
        fetch(self.port, "http://www.youtube.com/watch?v=all-forms")
        self.assertEqual(len(self.log()), 1)
        self.assertEqual(fetch(self.port, "/_demo/reset").text, "ok\n")
        self.assertEqual(self.log(), [])
        self.assertEqual(fetch(self.port, "/_demo/nothing").status, 404)

    # -- proxy behaviour --

    def test_proxy_credentials_guard_proxied_requests_only(self):
        fetch(self.guarded_port, "/_demo/reset")
        page = "http://video.google.com/videoplay?docid=2001"
        rows = {
            "none": ({}, 407),
            "wrong_password": ({"Proxy-Authorization": basic("demo:wrong")}, 407),
            "not_base64": ({"Proxy-Authorization": "Basic !!!"}, 407),
            "other_scheme": ({"Proxy-Authorization": "Digest " + basic(CREDENTIALS)[6:]}, 407),
            "right": ({"Proxy-Authorization": basic(CREDENTIALS)}, 200),
        }
        for name, (headers, status) in rows.items():
            with self.subTest(name):
                response = fetch(self.guarded_port, page, headers)
                self.assertEqual(response.status, status)
                if status == 407:
                    self.assertEqual(response.headers["Proxy-Authenticate"], 'Basic realm="Clipvane demo"')
        unknown = fetch(self.guarded_port, "http://example.org/")
        self.assertEqual(unknown.status, 407, "credentials come before anything else")
        self.assertEqual(fetch(self.guarded_port, "/_demo/addresses").status, 200)
        self.assertEqual([e["proxy_authorization"] for e in self.log(self.guarded_port)],
                         [False, True, True, True, True, False])

    def test_other_hosts_get_502_and_no_tunnel(self):
        unknown = fetch(self.port, "http://example.org/index.html")
        self.assertEqual(unknown.status, 502)
        self.assertIn("example.org", unknown.text)
        self.assertEqual(fetch(self.port, "https://www.youtube.com/watch?v=all-forms").status, 502)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"CONNECT www.youtube.com:443 HTTP/1.1\r\nHost: www.youtube.com:443\r\n\r\n")
            self.assertTrue(read_to_end(s).startswith(b"HTTP/1.1 502 "))
        self.assertEqual([(e["method"], e["status"]) for e in self.log()],
                         [("GET", 502), ("GET", 502), ("CONNECT", 502)])

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            sockets = []
            # A page, the browser's icon request (a 404) and a clip, as the browser engine would.
            for address in ("http://www.youtube.com/watch?v=all-forms", "http://www.youtube.com/favicon.ico",
                            "http://vp.video.google.com/videodownload?docid=2001"):
                connection.request("GET", address)
                response = connection.getresponse()
                response.read()
                self.assertFalse(response.will_close, address)
                sockets.append(connection.sock)
            self.assertIs(sockets[0], sockets[2])
        finally:
            connection.close()

    def test_http10_request_gets_content_length_and_a_close(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET http://vp.video.google.com/videodownload?docid=2001 HTTP/1.0\r\n"
                      b"Host: vp.video.google.com\r\nCookie: VISITOR_INFO1_LIVE=abc;\r\n\r\n")
            answer = read_to_end(s)  # ends only because the site closes
        head, _, body = answer.partition(b"\r\n\r\n")
        length = re.search(rb"\r\nContent-Length: (\d+)\r\n", head)
        self.assertIsNotNone(length)
        self.assertEqual(int(length.group(1)), len(body))
        self.assertIn(b"\r\nConnection: close\r\n", head + b"\r\n")

    def test_throttle_paces_media(self):
        address = "http://vp.video.google.com/videodownload?docid=2001"
        started = time.monotonic()
        full = fetch(self.port, address)
        full_speed = time.monotonic() - started
        started = time.monotonic()
        paced = fetch(self.guarded_port, address, {"Proxy-Authorization": basic(CREDENTIALS)})
        elapsed = time.monotonic() - started
        self.assertEqual(paced.body, full.body)
        nominal = len(full.body) / (THROTTLE_KIB * 1024.0)
        # Loose on purpose: not faster than asked, and nowhere near a unit mix-up.
        self.assertGreater(elapsed, 0.6 * nominal)
        self.assertLess(elapsed, 10 * nominal + 5)
        self.assertGreater(elapsed, 3 * full_speed)


SETTINGS = os.path.join(ROOT, "tools", "demo-site", "demo_settings.py")


class DemoSettingsTest(unittest.TestCase):
    """scripts/demo prepares its own settings.ini before every run."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="clipvane-demo-settings-")
        self.path = os.path.join(self.dir, "settings", "settings.ini")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def prepare(self):
        out = subprocess.run([sys.executable, SETTINGS, self.path, "/demo/downloads"],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(self.path, "rb") as f:
            return f.read().decode()

    def write(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "wb") as f:
            f.write(text.encode())

    def test_first_run_switches_the_watcher_on_and_saves_into_the_demo_folder(self):
        self.assertEqual(self.prepare(), "[Options]\nOutputDirectory=/demo/downloads\n[Copy]\nEnable=1\n")

    def test_a_watcher_switched_off_in_an_earlier_run_is_on_again_and_the_rest_stays(self):
        # As the window writes it, with the names in other letter cases and a second Enable that never counts.
        self.write("; kept\r\n[options]\r\noutputdirectory=/chosen\r\nQuality=2\r\n"
                   "[COPY]\r\nenable=0\r\nEnable=0\r\n[Window]\r\nLeft=10\r\n")
        self.assertEqual(self.prepare(),
                         "; kept\r\n[options]\r\noutputdirectory=/chosen\r\nQuality=2\r\n"
                         "[COPY]\r\nEnable=1\r\nEnable=0\r\n[Window]\r\nLeft=10\r\n")

    def test_sections_that_are_missing_are_added(self):
        self.write("[Options]\nQuality=1\n")
        self.assertEqual(self.prepare(),
                         "[Options]\nQuality=1\nOutputDirectory=/demo/downloads\n[Copy]\nEnable=1\n")


def read_to_end(sock):
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece


if __name__ == "__main__":
    unittest.main()
