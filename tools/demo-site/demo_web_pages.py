"""Ordinary web pages that play a video, on host names of their own: the
kinds of page a user meets on sites nobody wrote a rule for. Each page shows
one way a page offers its video (an element, sources, a script player, a
manifest fetched by script, meta tags, JSON-LD, an embedded player), or one
way a media host guards it (the page's Referer, a cookie the page sets), or
offers none at all.

Pure decisions, like demo_pages: WebPages.answer() maps a proxied GET to a Reply.
"""

import html
import json
import time
from collections import namedtuple

from demo_pages import Reply, html_reply, not_found, text_reply

PAGE_HOST = "www.videopages.example"
MEDIA_HOST = "media.videopages.example"
GUARDED_HOST = "guarded.videopages.example"
PLAYER_HOST = "player.embedhost.example"
# What the cookie page sets for its media host, and what that host demands.
PASS_COOKIE = "media_pass=granted"

# Picture height -> the demo clip of that height.
HEIGHT_CLIP = {240: "itag5", 360: "itag18", 720: "itag22", 1080: "itag37"}
# Picture height -> the MPEG-TS segment clip of the manifest page.
HEIGHT_SEGMENT = {360: "ts360", 720: "ts720"}

WebPage = namedtuple("WebPage", "path title summary head body")


def media(name, height, host=MEDIA_HOST, folder="clips"):
    return "http://%s/%s/%s_%d.mp4" % (host, folder, name, height)


def page(path, title, summary, head="", body=""):
    return WebPage(path, title, summary, head, body)


WEB_PAGES = [
    page("/plain", "A plain video", "a plain <video src>",
         body='<video controls src="%s"></video>' % media("plain", 360)),
    page("/sources", "Two sizes", "a <video> with two <source> of different sizes",
         body='<video controls preload="metadata">'
              '<source src="%s" type="video/mp4" size="360">'
              '<source src="%s" type="video/mp4" size="720"></video>'
              % (media("two", 360), media("two", 720))),
    page("/scripted", "Built by script", "a player that a script builds a second after load",
         body='<div id="player"></div><script>\n'
              'addEventListener("load", function () { setTimeout(function () {\n'
              '  var v = document.createElement("video"); v.muted = true; v.preload = "metadata";\n'
              '  v.src = "%s"; document.getElementById("player").appendChild(v); }, 1000); });\n'
              '</script>' % media("late", 720)),
    page("/manifest", "Streamed by script",
         "a script player that fetches a manifest and plays it through a blob: address",
         body='<video id="v" muted></video><script>\n'
              'fetch("http://%s/streams/master.m3u8").then(function (r) { return r.text(); })\n'
              '  .then(function (text) {\n'
              '    var source = new MediaSource();\n'
              '    document.getElementById("v").src = URL.createObjectURL(source);\n'
              '    window.manifestText = text; });\n'
              '</script>' % MEDIA_HOST),
    page("/og", "Og page title", "only og:video",
         head='<meta property="og:title" content="Told by Open Graph">\n'
              '<meta property="og:video" content="%s">\n'
              '<meta property="og:video:type" content="video/mp4">' % media("og", 720)),
    page("/jsonld", "JSON-LD page title", "only JSON-LD",
         head='<script type="application/ld+json">%s</script>'
              % json.dumps({"@context": "https://schema.org", "@graph": [
                  {"@type": "WebPage", "name": "A page"},
                  {"@type": "VideoObject", "name": "Told by JSON-LD", "height": 360,
                   "contentUrl": media("ld", 360)}]})),
    page("/framed", "Framed video", "a player in an iframe from another host",
         head='<meta property="og:title" content="Framed video">',
         body='<iframe width="640" height="360" src="http://%s/embed/7"></iframe>' % PLAYER_HOST),
    page("/referer", "Guarded by Referer", "a media host that refuses requests without the page's Referer",
         body='<video controls preload="none" src="%s"></video>' % media("ref", 720, GUARDED_HOST)),
    page("/cookie", "Guarded by cookie", "media that need a cookie the page itself sets",
         head='<script>document.cookie = "%s; domain=.videopages.example; path=/";</script>' % PASS_COOKIE,
         body='<video controls preload="none" src="%s"></video>' % media("cookie", 360, folder="locked")),
    page("/empty", "Nothing to see", "a page with no video",
         body='<p>Words only. <a href="/plain">A page with a video</a>, <a href="clip.txt">a text</a>.</p>'),
    page("/endless", "Never done loading", "a page that never finishes loading",
         body='<video controls src="%s"></video><img src="http://%s/stall.png" alt="">'
              % (media("endless", 360), MEDIA_HOST)),
]

EMBED_PAGE = ("<!DOCTYPE html>\n<html><head><title>Embedded player</title></head><body>\n"
              '<video controls preload="none" src="%s"></video>\n</body></html>\n' % media("embed", 360))

MASTER_PLAYLIST = ("#EXTM3U\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=700000,RESOLUTION=640x360\n360/index.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1600000,RESOLUTION=1280x720\n720/index.m3u8\n")
MEDIA_PLAYLIST = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                  "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\nsegment0.ts\n#EXT-X-ENDLIST\n")
PLAYLIST_TYPE = "application/vnd.apple.mpegurl"

# How long the endless page's picture takes per byte, and how many bytes it claims.
STALL_SECONDS_PER_BYTE = 1.0
STALL_LENGTH = 1 << 20


def web_addresses():
    """(address, sentence) for every web page, in the order of the index."""
    return [("http://%s%s" % (PAGE_HOST, p.path), p.summary) for p in WEB_PAGES]


def render(p):
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\">\n"
            "<title>%s</title>\n%s\n</head><body>\n<h1>%s</h1>\n%s\n</body></html>\n"
            % (html.escape(p.title), p.head, html.escape(p.title), p.body))


def stalled_body(offset, size):
    time.sleep(STALL_SECONDS_PER_BYTE)
    return b"\0"


class WebPages:
    """The page host, the media hosts and the embedding host."""

    def __init__(self, clip_reply):
        self.clip_reply = clip_reply  # name -> Reply with that clip
        self.pages = {p.path: p for p in WEB_PAGES}

    def routes(self):
        return [(PAGE_HOST, self.page_host), (MEDIA_HOST, self.media_host),
                (GUARDED_HOST, self.guarded_host), (PLAYER_HOST, self.player_host)]

    def page_host(self, path, headers):
        p = self.pages.get(path)
        return html_reply(200, render(p), [("Cache-Control", "no-cache")]) if p else not_found()

    def player_host(self, path, headers):
        return html_reply(200, EMBED_PAGE) if path == "/embed/7" else not_found()

    def clip(self, path, folder):
        """The clip named by /FOLDER/NAME_HEIGHT.mp4, or None."""
        prefix = "/%s/" % folder
        if not path.startswith(prefix) or not path.endswith(".mp4"):
            return None
        height = path[len(prefix):-4].rpartition("_")[2]
        name = HEIGHT_CLIP.get(int(height)) if height.isdigit() else None
        return self.clip_reply(name) if name else None

    def media_host(self, path, headers):
        if path == "/stall.png":
            return Reply(200, "image/png", body=stalled_body, length=STALL_LENGTH)
        if path == "/streams/master.m3u8":
            return Reply(200, PLAYLIST_TYPE, MASTER_PLAYLIST.encode())
        for height, clip in HEIGHT_SEGMENT.items():
            if path == "/streams/%d/index.m3u8" % height:
                return Reply(200, PLAYLIST_TYPE, MEDIA_PLAYLIST.encode())
            if path == "/streams/%d/segment0.ts" % height:
                return self.clip_reply(clip)
        if path.startswith("/locked/"):
            cookies = [c.strip() for c in (headers.get("Cookie") or "").split(";")]
            if PASS_COOKIE not in cookies:
                return text_reply(403, "demo-site: this media needs the cookie its page sets\n")
            return self.clip(path, "locked") or not_found()
        return self.clip(path, "clips") or not_found()

    def guarded_host(self, path, headers):
        referer = headers.get("Referer") or ""
        if not (referer.startswith("http://%s/" % PAGE_HOST)):
            return text_reply(403, "demo-site: this media is only for its own page (Referer)\n")
        return self.clip(path, "clips") or not_found()
