"""What the demo site answers under /streams/ on its own address: HLS
playlists (a master over MPEG-TS, one over fragmented MP4, byte ranges of one
file, AES-128 with an explicit and with the sequence-number IV, a live
playlist that grows) and DASH MPDs (a template with a timeline, a segment
list, a protected one), all over the segments of demo_stream_files.

Pure decisions, like demo_pages: DemoStreams.answer() maps one GET to a Reply.
Byte ranges are answered with 206.
"""

import re
import threading
import time

from demo_pages import Reply, not_found, text_reply
from demo_stream_files import (AES_FIRST_SEQUENCE, AES_KEY, AUDIO_CODECS, FMP4_HEIGHTS, SEGMENT_SECONDS,
                               VARIANTS, aes_iv, variant_of)

PLAYLIST_TYPE = "application/vnd.apple.mpegurl"
MPD_TYPE = "application/dash+xml"
SEGMENT_TYPES = {".ts": "video/mp2t", ".m4s": "video/iso.segment", ".mp4": "video/mp4",
                 ".bin": "application/octet-stream"}

# The live playlist: segments listed at its first reading, at most this many
# in the window, one more every pace seconds until the last has come.
LIVE_FIRST_SEGMENTS = 3
LIVE_WINDOW = 4


def media_playlist(segments, version=3, sequence=0, head=(), ended=True):
    """An HLS media playlist: `segments` are (uri, seconds, lines before it)."""
    target = max(int(seconds + 0.5) for _, seconds, _ in segments) if segments else SEGMENT_SECONDS
    lines = ["#EXTM3U", "#EXT-X-VERSION:%d" % version, "#EXT-X-TARGETDURATION:%d" % target,
             "#EXT-X-MEDIA-SEQUENCE:%d" % sequence]
    if ended:
        lines.append("#EXT-X-PLAYLIST-TYPE:VOD")
    lines += list(head)
    for uri, seconds, before in segments:
        lines += list(before)
        lines += ["#EXTINF:%.6f," % seconds, uri]
    if ended:
        lines.append("#EXT-X-ENDLIST")
    return "\n".join(lines) + "\n"


def segment_names(track, extension):
    return [("seg%d%s" % (i, extension), seconds, ()) for i, (_, seconds) in enumerate(track.segments)]


def master_playlist(heights, tracks, prefix, audio, version):
    """A master playlist over the video tracks PREFIX-vHEIGHT and one audio rendition."""
    lines = ["#EXTM3U", "#EXT-X-VERSION:%d" % version, "#EXT-X-INDEPENDENT-SEGMENTS",
             '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="sound",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,'
             'URI="audio/index.m3u8"']
    for height in heights:
        v = variant_of(height)
        bandwidth = tracks["%s-v%d" % (prefix, height)].peak_bits_per_second() + audio.peak_bits_per_second()
        lines += ['#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%s,CODECS="%s,%s",FRAME-RATE=15.000,AUDIO="sound"'
                  % (bandwidth, v.size, v.codecs, AUDIO_CODECS), "v%d/index.m3u8" % height]
    return "\n".join(lines) + "\n"


def timeline(track):
    """<S> elements in milliseconds, equal neighbours folded with r; and each segment's start."""
    starts, durations, t = [], [], 0
    for _, seconds in track.segments:
        d = int(round(seconds * 1000))
        starts.append(t)
        durations.append(d)
        t += d
    elements, i = [], 0
    while i < len(durations):
        run = 1
        while i + run < len(durations) and durations[i + run] == durations[i]:
            run += 1
        repeat = ' r="%d"' % (run - 1) if run > 1 else ""
        start = ' t="0"' if i == 0 else ""
        elements.append('<S%s d="%d"%s/>' % (start, durations[i], repeat))
        i += run
    return "".join(elements), starts


def mpd_document(duration, body, base=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" minBufferTime="PT2S" '
            'profiles="urn:mpeg:dash:profile:isoff-live:2011" mediaPresentationDuration="PT%.3fS">\n'
            '%s <Period id="0" start="PT0S">\n%s </Period>\n</MPD>\n'
            % (duration, ("  <BaseURL>%s</BaseURL>\n" % base) if base else "", body))


def representation(height, bandwidth, inner=""):
    v = variant_of(height)
    return ('   <Representation id="v%d" codecs="%s" bandwidth="%d" width="%d" height="%d" frameRate="15">%s'
            '</Representation>\n' % (height, v.codecs, bandwidth, v.width, v.height, inner))


PROTECTION = '   <ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>\n'


def template_body(protection, video_timeline, video_reps, audio_timeline, audio_rep):
    """The adaptation sets of the template MPDs: numbered picture segments, sound segments named by time."""
    return ('  <AdaptationSet id="0" contentType="video" mimeType="video/mp4" segmentAlignment="true">\n'
            '%s   <SegmentTemplate timescale="1000" startNumber="1" initialization="$RepresentationID$/init.mp4"'
            ' media="$RepresentationID$/seg$Number%%03d$.m4s"><SegmentTimeline>%s</SegmentTimeline>'
            '</SegmentTemplate>\n%s  </AdaptationSet>\n'
            '  <AdaptationSet id="1" contentType="audio" mimeType="audio/mp4" lang="en">\n'
            '   <SegmentTemplate timescale="1000" initialization="$RepresentationID$/init.mp4"'
            ' media="$RepresentationID$/t$Time$.m4s"><SegmentTimeline>%s</SegmentTimeline>'
            '</SegmentTemplate>\n%s  </AdaptationSet>\n'
            % (protection, video_timeline, video_reps, audio_timeline, audio_rep))


AUDIO_REPRESENTATION = ('   <Representation id="sound" codecs="%s" bandwidth="%d" audioSamplingRate="44100">%s'
                        '</Representation>\n')


class DemoStreams:
    """The streams' addresses and answers; `clock` gives seconds (monotonic)."""

    def __init__(self, tracks, live_pace=float(SEGMENT_SECONDS), clock=time.monotonic):
        self.tracks = tracks
        self.live_pace = live_pace
        self.clock = clock
        self.live_started = None  # at the first reading of the live playlist
        self.lock = threading.Lock()
        self.files = {}  # path -> (bytes, content type)
        self.add_hls_ts()
        self.add_hls_fmp4()
        self.add_byte_ranges()
        self.add_aes()
        self.add_dash()
        for i, (data, _) in enumerate(tracks["live"].segments):
            self.put("/streams/live/seg%d.ts" % i, data)

    # -- the files --

    def put(self, path, data, content_type=None):
        if isinstance(data, str):
            data = data.encode()
        if content_type is None:
            content_type = SEGMENT_TYPES[path[path.rfind("."):]]
        self.files[path] = (data, content_type)

    def put_track(self, folder, track, extension):
        if track.init is not None:
            self.put(folder + "/init.mp4", track.init)
        for i, (data, _) in enumerate(track.segments):
            self.put("%s/seg%d%s" % (folder, i, extension), data)

    def add_hls_ts(self):
        audio = self.tracks["ts-audio"]
        self.put("/streams/hls/master.m3u8", master_playlist([v.height for v in VARIANTS], self.tracks, "ts",
                                                             audio, 3), PLAYLIST_TYPE)
        for name, folder in [("ts-v%d" % v.height, "v%d" % v.height) for v in VARIANTS] + [("ts-audio", "audio")]:
            track = self.tracks[name]
            self.put("/streams/hls/%s/index.m3u8" % folder, media_playlist(segment_names(track, ".ts")),
                     PLAYLIST_TYPE)
            self.put_track("/streams/hls/" + folder, track, ".ts")

    def add_hls_fmp4(self):
        audio = self.tracks["fmp4-audio"]
        self.put("/streams/fmp4/master.m3u8", master_playlist(FMP4_HEIGHTS, self.tracks, "fmp4", audio, 7),
                 PLAYLIST_TYPE)
        for name, folder in [("fmp4-v%d" % h, "v%d" % h) for h in FMP4_HEIGHTS] + [("fmp4-audio", "audio")]:
            track = self.tracks[name]
            self.put("/streams/fmp4/%s/index.m3u8" % folder,
                     media_playlist(segment_names(track, ".m4s"), version=7, head=['#EXT-X-MAP:URI="init.mp4"']),
                     PLAYLIST_TYPE)
            self.put_track("/streams/fmp4/" + folder, track, ".m4s")

    def add_byte_ranges(self):
        # One file of the muxed segments back to back; the first range names
        # its offset, the others follow on from the one before.
        track = self.tracks["muxed"]
        segments, offset = [], 0
        for i, (data, seconds) in enumerate(track.segments):
            at = "@%d" % offset if i == 0 else ""
            segments.append(("all.ts", seconds, ["#EXT-X-BYTERANGE:%d%s" % (len(data), at)]))
            offset += len(data)
        self.put("/streams/byterange/index.m3u8", media_playlist(segments, version=4), PLAYLIST_TYPE)
        self.put("/streams/byterange/all.ts", b"".join(data for data, _ in track.segments))

    def add_aes(self):
        self.put("/streams/aes/key.bin", AES_KEY)
        key_line = '#EXT-X-KEY:METHOD=AES-128,URI="key.bin"'
        for folder, explicit in (("aes-iv", True), ("aes-sequence", False)):
            track = self.tracks[folder]
            segments, last_iv = [], None
            for i, (data, seconds) in enumerate(track.segments):
                name = "%s-%d.ts" % (folder, i)
                before = []
                if explicit and aes_iv(i, True) != last_iv:
                    last_iv = aes_iv(i, True)
                    before.append("%s,IV=0x%s" % (key_line, last_iv.hex()))
                segments.append((name, seconds, before))
                self.put("/streams/aes/" + name, data)
            playlist = media_playlist(segments, version=2 if explicit else 1,
                                      sequence=0 if explicit else AES_FIRST_SEQUENCE,
                                      head=() if explicit else [key_line])
            self.put("/streams/aes/%s.m3u8" % ("iv" if explicit else "sequence"), playlist, PLAYLIST_TYPE)

    def add_dash(self):
        video = {h: self.tracks["fmp4-v%d" % h] for h in FMP4_HEIGHTS}
        audio = self.tracks["fmp4-audio"]
        duration = video[FMP4_HEIGHTS[0]].seconds
        audio_bandwidth = audio.peak_bits_per_second()
        # The template's files: numbered for the picture, named by their start time for the sound.
        for height, track in video.items():
            self.put("/streams/dash/v%d/init.mp4" % height, track.init)
            for i, (data, _) in enumerate(track.segments):
                self.put("/streams/dash/v%d/seg%03d.m4s" % (height, i + 1), data)
        audio_timeline, starts = timeline(audio)
        self.put("/streams/dash/sound/init.mp4", audio.init)
        for start, (data, _) in zip(starts, audio.segments):
            self.put("/streams/dash/sound/t%d.m4s" % start, data)
        video_timeline, _ = timeline(video[FMP4_HEIGHTS[0]])
        reps = "".join(representation(h, t.peak_bits_per_second()) for h, t in video.items())
        sound = AUDIO_REPRESENTATION % (AUDIO_CODECS, audio_bandwidth, "")
        for name, protection in (("timeline", ""), ("protected", PROTECTION)):
            self.put("/streams/dash/%s.mpd" % name,
                     mpd_document(duration, template_body(protection, video_timeline, reps, audio_timeline, sound)),
                     MPD_TYPE)
        self.put("/streams/dash/list.mpd", mpd_document(duration, self.segment_list_body(video, audio), "../fmp4/"),
                 MPD_TYPE)

    @staticmethod
    def segment_list(folder, track):
        urls = "".join('<SegmentURL media="seg%d.m4s"/>' % i for i in range(len(track.segments)))
        return ('<BaseURL>%s/</BaseURL><SegmentList timescale="1000" duration="%d">'
                '<Initialization sourceURL="init.mp4"/>%s</SegmentList>'
                % (folder, SEGMENT_SECONDS * 1000, urls))

    def segment_list_body(self, video, audio):
        # The files of the fragmented MP4 playlists, reached through the BaseURL of each level.
        reps = "".join(representation(h, t.peak_bits_per_second(), self.segment_list("v%d" % h, t))
                       for h, t in video.items())
        sound = AUDIO_REPRESENTATION % (AUDIO_CODECS, audio.peak_bits_per_second(),
                                        self.segment_list("audio", audio))
        return ('  <AdaptationSet id="0" contentType="video" mimeType="video/mp4">\n%s  </AdaptationSet>\n'
                '  <AdaptationSet id="1" contentType="audio" mimeType="audio/mp4" lang="en">\n%s'
                '  </AdaptationSet>\n' % (reps, sound))

    # -- the live playlist --

    def live_count(self):
        """How many live segments have come so far; the clock starts at the first reading."""
        now = self.clock()
        with self.lock:
            if self.live_started is None:
                self.live_started = now
            elapsed = now - self.live_started
        total = len(self.tracks["live"].segments)
        return min(total, LIVE_FIRST_SEGMENTS + int(elapsed / self.live_pace))

    def live_playlist(self):
        count = self.live_count()
        track = self.tracks["live"]
        first = max(0, count - LIVE_WINDOW)
        segments = [("seg%d.ts" % i, track.segments[i][1], ()) for i in range(first, count)]
        return media_playlist(segments, sequence=first, ended=count == len(track.segments))

    # -- answers --

    def addresses(self, origin):
        """(address, sentence) for the index, under `origin` ("http://127.0.0.1:PORT")."""
        return [(origin + path, sentence) for path, sentence in (
            ("/streams/hls/master.m3u8", "HLS master playlist: 360, 720 and 1080 lines in MPEG-TS segments, "
                                         "the sound as a separate rendition."),
            ("/streams/fmp4/master.m3u8", "HLS in fragmented MP4 segments with an init section, 360 and 720 lines."),
            ("/streams/byterange/index.m3u8", "HLS playlist of byte ranges of one file."),
            ("/streams/aes/iv.m3u8", "HLS encrypted with AES-128, explicit IVs and a key change; the key over http."),
            ("/streams/aes/sequence.m3u8", "HLS encrypted with AES-128, the IV taken from the sequence number."),
            ("/streams/live/index.m3u8", "Live HLS: a window of the newest segments, growing every %g s until it "
                                         "ends (its clock starts at the first reading)." % self.live_pace),
            ("/streams/dash/timeline.mpd", "DASH with SegmentTemplate and SegmentTimeline, picture and sound apart."),
            ("/streams/dash/list.mpd", "DASH with SegmentList and a BaseURL at each level."),
            ("/streams/dash/protected.mpd", "DASH marked as protected (ContentProtection): no download."),
        )]

    def answer(self, path, headers):
        """The reply for a path under /streams/, or None for any other path."""
        if not path.startswith("/streams/"):
            return None
        if path == "/streams/live/index.m3u8":
            return Reply(200, PLAYLIST_TYPE, self.live_playlist().encode(), [("Cache-Control", "no-cache")])
        found = self.files.get(path)
        if found is None or (path.startswith("/streams/live/seg") and not self.live_segment_published(path)):
            return not_found()
        data, content_type = found
        media = not content_type.endswith(("mpegurl", "xml"))
        return ranged_reply(data, content_type, headers.get("Range"), media)

    def live_segment_published(self, path):
        number = int(re.fullmatch(r"/streams/live/seg(\d+)\.ts", path).group(1))
        return number < self.live_count()


def ranged_reply(data, content_type, range_header, media):
    """The whole file, or for "Range: bytes=A-B" (or "A-") its part as a 206.

    Another unit or a range that cannot be read is ignored (the whole file),
    as HTTP allows; a range past the end gets 416.
    """
    match = re.fullmatch(r"\s*bytes=(\d+)-(\d*)\s*", range_header or "")
    if not match or (match.group(2) and int(match.group(2)) < int(match.group(1))):
        return Reply(200, content_type, data, media=media)
    begin = int(match.group(1))
    if begin >= len(data):
        return text_reply(416, "demo-site: no such range\n", [("Content-Range", "bytes */%d" % len(data))])
    end = min(int(match.group(2)) if match.group(2) else len(data) - 1, len(data) - 1)
    content_range = ("Content-Range", "bytes %d-%d/%d" % (begin, end, len(data)))
    return Reply(206, content_type, data[begin:end + 1], [content_range], media=media)
