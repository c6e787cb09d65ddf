"""What the demo hosts answer: the watch pages of the three sites in the forms
Clipvane's page parser reads, the stream relocations and the media.

Pure decisions: DemoSites.answer() maps one proxied GET to a Reply; the HTTP
side (demo_site.py) sends it.
"""

import email.utils
import html
import re
import secrets
import time
from collections import namedtuple
from urllib.parse import parse_qs, unquote

from demo_clips import CLIPS, RepeatingPattern

VISITOR_COOKIE = "VISITOR_INFO1_LIVE"
PREFERENCE_COOKIE = "PREF=f1=50000000"
# Fixed query tail of every primary-site stream address, so that tests can
# name the exact address the parser cuts out of a page.
STREAM_KEY = "key=yt1"


# ---------------------------------------------------------------------------
# The primary site's watch pages.

STREAM_HOST = "v%d.demo-streams.youtube.com"
CACHE_HOST = "v1.lscache%d.c.youtube.com"
# Which lscache host a stream of each quality moves to.
CACHE_NUMBER = {5: 1, 18: 2, 22: 3, 37: 4}
ITAG_CLIP = {5: "itag5", 18: "itag18", 22: "itag22", 37: "itag37"}


class WatchPage:
    def __init__(self, video_id, head, summary, itags=(), image_source=False, body="", missing=False,
                 filler=False):
        self.video_id = video_id
        self.head = head          # the title markup, in the form this page exercises
        self.summary = summary    # one sentence for the index
        # Stream map entries, best first. 5 always closes the map, so that every
        # entry the parser may pick ends at a ",".
        self.itags = itags
        self.image_source = image_source
        self.body = body
        self.missing = missing    # every stream address answers 404
        self.filler = filler      # the streams are the large filler, not clips

    def stream_query(self, itag):
        return "id=%s&itag=%d&%s" % (self.video_id, itag, STREAM_KEY)

    def stream_address(self, itag, path="videoplayback"):
        return "http://%s/%s?%s" % (STREAM_HOST % itag, path, self.stream_query(itag))

    def render(self):
        script = []
        if self.itags:
            # Written as the site's player arguments were: "\/" for "/",
            # "\u0026" for "&", entries separated by ",".
            entries = ",".join("%d|%s" % (itag, escape_js(self.stream_address(itag))) for itag in self.itags)
            script.append('var swfArgs = {"video_id": "%s", "fmt_url_map": "%s", "t": "demo"};'
                          % (self.video_id, entries))
        if self.image_source:
            # A plain object: the page names the address without pinging it.
            script.append("var img = {};")
            script.append('img.src = "%s";' % escape_js(self.stream_address(5, "generate_204")))
        scripts = "<script>\n%s\n</script>\n" % "\n".join(script) if script else ""
        return ("<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\">\n"
                "<link rel=\"icon\" href=\"data:,\">\n%s\n</head><body>\n"
                "<div id=\"masthead\">Broadcast Yourself (Clipvane demo site)</div>\n"
                "<div id=\"watch-player\">%s</div>\n%s</body></html>\n"
                % (self.head, self.body, scripts))


def escape_js(address):
    return address.replace("/", "\\/").replace("&", "\\u0026")


def primary_pages(large_stream):
    pages = [
        WatchPage("all-forms", "<title>YouTube - Ocean &amp; Sky</title>",
                  "Title in the site's own form (with an entity), a stream map with HD 1080p, "
                  "HD 720p and HQ, and an image source for Normal: every quality finds its stream.",
                  itags=(37, 22, 18, 5), image_source=True, body="<h1>Ocean &amp; Sky</h1>"),
        WatchPage("meta-title", '<meta name="title" content="City Lights">',
                  "Title only in the meta tag; the stream map stops at HD 720p, "
                  "so HD 1080p and Best Available fall back to it.",
                  itags=(22, 18, 5), image_source=True, body="<h1>City Lights</h1>"),
        WatchPage("plain-title", "<title>Plain Title</title>",
                  "Title only as a plain title tag; the stream map holds HQ alone.",
                  itags=(18, 5), image_source=True, body="<h1>Plain Title</h1>"),
        WatchPage("age-gate", "<title>YouTube - Restricted Video</title>",
                  "An age-restricted video: the program shows its sign-in message and stops the batch.",
                  body="<p>This video or group may contain content that is inappropriate for some users, "
                       "as flagged by YouTube's user community. Please verify you are 18 or older "
                       "by signing in or signing up.</p>"),
        WatchPage("not-available", "<title>YouTube - Broadcast Yourself.</title>",
                  "The site's \"not available\" page: each attempt is given up at once "
                  "and the entry fails.",
                  body="<p class=\"error\">This functionality is not available right now. "
                       "Please try again later.</p>"),
        WatchPage("no-stream", "<title>YouTube - Nothing To Fetch</title>",
                  "A normal-looking page that never names a stream: two full poll periods, "
                  "then the entry fails.",
                  body="<h1>Nothing To Fetch</h1><p>The player is loading...</p>"),
        WatchPage("stream-404", "<title>YouTube - Missing Stream</title>",
                  "Like all-forms, but every stream address answers 404 Not Found.",
                  itags=(37, 22, 18, 5), image_source=True, body="<h1>Missing Stream</h1>", missing=True),
    ]
    if large_stream:
        pages.append(WatchPage("large", "<title>YouTube - Large Stream</title>",
                               "A %d MiB stream of filler bytes (not a video) for Normal and HQ, "
                               "served from memory: for download benchmarks." % large_stream,
                               itags=(18, 5), image_source=True, body="<h1>Large Stream</h1>", filler=True))
    return pages


# ---------------------------------------------------------------------------
# The second and third sites.

# `words`: the stream file's name as the player names it, split at its spaces;
# the program keeps only the last word.
SecondSitePage = namedtuple("SecondSitePage", "slug title words clip summary")
ThirdSitePage = namedtuple("ThirdSitePage", "title clip summary")

SECOND_SITE_PAGES = {
    "1001": SecondSitePage("skate_trick", "Skate Trick", ("Skate", "Trick.flv"), "metacafe",
                           "A Metacafe page: title from the title tag, stream name from the player's "
                           "encoded file name (the part after its last encoded space)."),
    "1002": SecondSitePage("hostile", "../../../../tmp/.clipvane-demo-escape", ("Hostile", "Escape.flv"),
                           "metacafe",
                           "A Metacafe page whose title is a path that climbs out of the output folder; "
                           "the program must keep the file inside it."),
}
SECOND_SITE_STREAM_DIR = "/ItemFiles/[From www.metacafe.com] "
THIRD_SITE_PAGES = {
    "2001": ThirdSitePage("Ocean Waves", "googlevideo",
                          "A Google Video page: title from the title tag and the stream from its "
                          "\"this link\" download link; saved as MP4 and never converted."),
}


def second_site_page(video_id):
    page = SECOND_SITE_PAGES[video_id]
    title = html.escape(page.title)
    # The player's stream address, URL-encoded twice as the site wrote it.
    media = "http%3A%2F%2Fv.mccont.com%2FItemFiles%2F%255BFrom%2520www.metacafe.com%255D%2520" + \
        "%2520".join(page.words)
    return ("<!DOCTYPE html>\n<html><head>\n<meta charset=\"utf-8\">\n<link rel=\"icon\" href=\"data:,\">\n"
            "<title>%s - Video</title>\n</head><body>\n<h1>%s</h1>\n"
            "<embed type=\"application/x-shockwave-flash\" width=\"540\" height=\"304\" "
            "flashVars=\"mediaURL=%s&amp;postRollContentURL=none\">\n</body></html>\n"
            % (title, title, media))


def third_site_page(docid):
    title = html.escape(THIRD_SITE_PAGES[docid].title)
    return ("<!DOCTYPE html>\n<html><head>\n<meta charset=\"utf-8\">\n<link rel=\"icon\" href=\"data:,\">\n"
            "<title>%s</title>\n</head><body>\n<h1>%s</h1>\n"
            "<p>If the player does not start, download the video from "
            "<a href=\"http://vp.video.google.com/videodownload?docid=%s\">this link</a>.</p>\n"
            "</body></html>\n" % (title, title, docid))


def demo_addresses(pages):
    """(address, sentence) for every demo page, in the order of the index."""
    rows = [("http://www.youtube.com/watch?v=" + p.video_id, p.summary) for p in pages]
    rows += [("http://www.metacafe.com/watch/%s/%s/" % (k, v.slug), v.summary)
             for k, v in SECOND_SITE_PAGES.items()]
    rows += [("http://video.google.com/videoplay?docid=" + k, v.summary) for k, v in THIRD_SITE_PAGES.items()]
    return rows


# ---------------------------------------------------------------------------
# Responses.


class Reply:
    """One response: status, header lines and a body of `length` bytes read through `body`."""

    def __init__(self, status, content_type=None, data=b"", headers=(), body=None, length=None, media=False):
        self.status = status
        self.content_type = content_type
        self.headers = list(headers)
        if body is None:
            view = memoryview(data)
            body = lambda offset, size: view[offset:offset + size]  # noqa: E731
            length = len(data)
        self.body = body
        self.length = length
        self.media = media  # paced by --throttle


def text_reply(status, text, headers=()):
    return Reply(status, "text/plain; charset=utf-8", text.encode(), headers)


def html_reply(status, markup, headers=()):
    return Reply(status, "text/html; charset=utf-8", markup.encode(), headers)


def not_found():
    return html_reply(404, "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>\n"
                           "<h1>Not Found</h1><p>The demo site has no such page.</p>\n</body></html>\n")


def has_visitor_cookie(cookie_header):
    pattern = r"(?:^|[;,])\s*%s=[^;,\s]" % VISITOR_COOKIE
    return bool(cookie_header) and re.search(pattern, cookie_header) is not None


def new_visitor_cookies():
    """Set-Cookie values for a first visit: the visitor cookie, then a preference.

    The program takes the visitor cookie only from a cookie text that begins
    with it and holds a ";" after it, which the browser's store gives only
    when another cookie of the site follows; so the site sets two, in this
    order, as the real one did.
    """
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    value = "".join(secrets.choice(alphabet) for _ in range(11))
    tail = "; Domain=.youtube.com; Path=/; Expires=" + email.utils.formatdate(time.time() + 365 * 86400,
                                                                             usegmt=True)
    return [VISITOR_COOKIE + "=" + value + tail, PREFERENCE_COOKIE + tail]


# ---------------------------------------------------------------------------
# The sites.


class DemoSites:
    """Decides the answer to one proxied GET; no I/O of its own."""

    def __init__(self, clips, large_stream_mib):
        self.clips = clips
        self.pages = {p.video_id: p for p in primary_pages(large_stream_mib)}
        self.large_length = large_stream_mib * 1048576
        self.pattern = RepeatingPattern() if large_stream_mib else None
        self.addresses = demo_addresses(self.pages.values())
        # Imported here: that module builds on the replies defined in this one.
        from demo_web_pages import WebPages, web_addresses
        self.web = WebPages(self.clip_reply)
        self.web_routes = dict(self.web.routes())
        self.addresses += web_addresses()
        self.routes = [
            (re.compile(r"(www\.)?youtube\.com"), self.primary_site),
            (re.compile(r"v(\d+)\.demo-streams\.youtube\.com"), self.stream_host),
            (re.compile(r"v1\.lscache(\d+)\.c\.youtube\.com"), self.cache_host),
            (re.compile(r"(www\.)?metacafe\.com"), self.second_site),
            (re.compile(r"v\.mccont\.com"), self.second_site_streams),
            (re.compile(r"video\.google\.com"), self.third_site),
            (re.compile(r"vp\.video\.google\.com"), self.third_site_streams),
        ]

    def answer(self, host, path, query, headers):
        """The reply for a known host, or None when this site does not play `host`."""
        if host in self.web_routes:
            return self.web_routes[host](path, headers)
        for pattern, route in self.routes:
            match = pattern.fullmatch(host)
            if match:
                return route(match, path, parse_qs(query), headers)
        return None

    def clip_reply(self, name):
        clip = CLIPS[name]
        return Reply(200, clip.content_type, self.clips[name], media=True)

    # Every route takes (host match, path, query fields, request headers).

    def primary_site(self, match, path, query, headers):
        page = self.pages.get(query.get("v", [""])[0]) if path == "/watch" else None
        if page is None:
            return not_found()
        extra = [("Cache-Control", "no-cache")]
        if not has_visitor_cookie(headers.get("Cookie")):
            extra += [("Set-Cookie", cookie) for cookie in new_visitor_cookies()]
        return html_reply(200, page.render(), extra)

    def stream_page(self, query, itag_text):
        """The watch page whose stream `query` names, when it offers that quality."""
        page = self.pages.get(query.get("id", [""])[0])
        try:
            itag = int(query.get("itag", [""])[0])
        except ValueError:
            return None, 0
        if page is None or itag not in page.itags or (itag_text and int(itag_text) != itag):
            return None, 0
        return page, itag

    def stream_host(self, match, path, query, headers):
        if path == "/generate_204":
            return Reply(204)
        page, itag = self.stream_page(query, match.group(1))
        if path != "/videoplayback" or page is None or page.missing:
            return not_found()
        location = "http://%s/videoplayback?%s" % (CACHE_HOST % CACHE_NUMBER[itag], page.stream_query(itag))
        return text_reply(302, "Moved to %s\n" % location, [("Location", location)])

    def cache_host(self, match, path, query, headers):
        page, itag = self.stream_page(query, None)
        if path != "/videoplayback" or page is None or page.missing:
            return not_found()
        if page.filler:
            content_type = CLIPS[ITAG_CLIP[itag]].content_type
            return Reply(200, content_type, body=self.pattern.read, length=self.large_length, media=True)
        return self.clip_reply(ITAG_CLIP[itag])

    def second_site(self, match, path, query, headers):
        match = re.fullmatch(r"/watch/(\d+)(/[^/]*)?/?", path)
        if not match or match.group(1) not in SECOND_SITE_PAGES:
            return not_found()
        return html_reply(200, second_site_page(match.group(1)))

    def second_site_streams(self, match, path, query, headers):
        name = unquote(path)
        for page in SECOND_SITE_PAGES.values():
            if name == SECOND_SITE_STREAM_DIR + page.words[-1]:
                return self.clip_reply(page.clip)
        return not_found()

    def third_site(self, match, path, query, headers):
        docid = query.get("docid", [""])[0]
        if path != "/videoplay" or docid not in THIRD_SITE_PAGES:
            return not_found()
        return html_reply(200, third_site_page(docid))

    def third_site_streams(self, match, path, query, headers):
        docid = query.get("docid", [""])[0]
        if path != "/videodownload" or docid not in THIRD_SITE_PAGES:
            return not_found()
        return self.clip_reply(THIRD_SITE_PAGES[docid].clip)
