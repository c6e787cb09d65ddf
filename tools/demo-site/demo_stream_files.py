"""The demo site's streams as files: short segmented videos made once with
ffmpeg (MPEG-TS and fragmented MP4 in 2 s segments, picture and sound apart
or together), their AES-128 copies made with the openssl program, cached in
one folder per version.

StreamFiles.load() reads such a folder back: every track as its segments'
bytes and durations, which demo_streams turns into playlists and MPDs.
"""

import os
import shutil
import subprocess
import tempfile
import time

# Raise when the streams below change, so that old caches are made again.
STREAM_VERSION = 1

SEGMENT_SECONDS = 2
VOD_SECONDS = 6
LIVE_SECONDS = 24
FRAME_RATE = 15

# The AES-128 copies' key and the explicit IVs of their first playlist (the
# first two segments take the first IV, the third the second: a key change).
AES_KEY = bytes.fromhex("c1a9e5e0d4b25f38a7163e0b9d42f6a1")
AES_IVS = (bytes.fromhex("0f0e0d0c0b0a09080706050403020100"), bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"))
# The media sequence of the playlist whose IVs are the sequence numbers.
AES_FIRST_SEQUENCE = 7


class Variant:
    """One picture height: its size, rate and the H.264 level it is made at."""

    def __init__(self, height, width, rate, level, codecs):
        self.height = height
        self.width = width
        self.rate = rate
        self.level = level
        self.codecs = codecs  # RFC 6381 text for constrained baseline at that level

    @property
    def size(self):
        return "%dx%d" % (self.width, self.height)


VARIANTS = (
    Variant(360, 640, "300k", "3.0", "avc1.42c01e"),
    Variant(720, 1280, "700k", "3.1", "avc1.42c01f"),
    Variant(1080, 1920, "1200k", "4.0", "avc1.42c028"),
)
AUDIO_CODECS = "mp4a.40.2"
AUDIO_RATE = "48k"
AUDIO_TONE = 523
# The fragmented MP4 set holds the two lower heights only.
FMP4_HEIGHTS = (360, 720)


class Track:
    """One generated folder: its init section (or None) and its segments in order."""

    def __init__(self, init, segments):
        self.init = init
        self.segments = segments  # [(bytes, seconds)]

    @property
    def seconds(self):
        return sum(s for _, s in self.segments)

    def peak_bits_per_second(self):
        return max(int(len(data) * 8 / max(seconds, 0.5)) for data, seconds in self.segments)


def video_input(size, seconds):
    return ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=%d:duration=%d" % (size, FRAME_RATE, seconds)]


def audio_input(seconds):
    return ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=%d" % (AUDIO_TONE, seconds)]


def video_codec(variant):
    # A key frame opens every segment, so that each one starts cleanly.
    gop = str(FRAME_RATE * SEGMENT_SECONDS)
    return ["-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-level", variant.level,
            "-pix_fmt", "yuv420p", "-b:v", variant.rate, "-g", gop, "-keyint_min", gop, "-sc_threshold", "0"]


AUDIO_CODEC = ["-c:a", "aac", "-b:a", AUDIO_RATE, "-ac", "1"]


def segmenter(kind):
    """ffmpeg's segmenting output into the current folder: seg0.ts... or init.mp4 and seg0.m4s..."""
    args = ["-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_playlist_type", "vod"]
    if kind == "fmp4":
        args += ["-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                 "-hls_segment_filename", "seg%d.m4s"]
    else:
        args += ["-hls_segment_type", "mpegts", "-hls_segment_filename", "seg%d.ts"]
    return args + ["ffmpeg.m3u8"]


def variant_of(height):
    return next(v for v in VARIANTS if v.height == height)


def ffmpeg_jobs():
    """(folder, ffmpeg arguments) for every track; each runs inside its folder."""
    jobs = []
    for v in VARIANTS:
        jobs.append(("ts-v%d" % v.height, video_input(v.size, VOD_SECONDS) + video_codec(v) + ["-an"] +
                     segmenter("ts")))
    jobs.append(("ts-audio", audio_input(VOD_SECONDS) + AUDIO_CODEC + ["-vn"] + segmenter("ts")))
    for height in FMP4_HEIGHTS:
        v = variant_of(height)
        jobs.append(("fmp4-v%d" % height, video_input(v.size, VOD_SECONDS) + video_codec(v) + ["-an"] +
                     segmenter("fmp4")))
    jobs.append(("fmp4-audio", audio_input(VOD_SECONDS) + AUDIO_CODEC + ["-vn"] + segmenter("fmp4")))
    low = VARIANTS[0]
    jobs.append(("muxed", video_input(low.size, VOD_SECONDS) + audio_input(VOD_SECONDS) + video_codec(low) +
                 AUDIO_CODEC + segmenter("ts")))
    jobs.append(("live", video_input(low.size, LIVE_SECONDS) + audio_input(LIVE_SECONDS) + video_codec(low) +
                 AUDIO_CODEC + segmenter("ts")))
    return [(folder, ["ffmpeg", "-nostdin", "-v", "error", "-y"] + args) for folder, args in jobs]


class SetupFailure(Exception):
    """A problem that keeps the streams from being made; its text is for the user."""


def cache_folder(data_dir):
    return os.path.join(data_dir, "streams-v%d" % STREAM_VERSION)


def prepare_streams(data_dir, quiet, log):
    """Makes the streams when this version's folder is missing; returns the folder.

    Everything is made in a temporary folder that is renamed when whole, so
    two sites starting at once on one cache each see whole streams only.
    """
    folder = cache_folder(data_dir)
    if os.path.isdir(folder):
        return folder
    drop_old_folders(data_dir)
    for tool in ("ffmpeg", "openssl"):
        if shutil.which(tool) is None:
            raise SetupFailure("%s was not found on PATH; the demo streams are made with it "
                               "(Debian: apt-get install %s)" % (tool, tool))
    if not quiet:
        log("making the streams in %s" % folder)
    started = time.monotonic()
    temp = tempfile.mkdtemp(prefix=".streams-v%d." % STREAM_VERSION, suffix=".tmp", dir=data_dir)
    try:
        run_parallel(ffmpeg_jobs(), temp)
        encrypt_copies(temp)
        os.chmod(temp, 0o755)
        try:
            os.replace(temp, folder)
        except OSError:
            if not os.path.isdir(folder):  # else another site was quicker
                raise
    finally:
        shutil.rmtree(temp, ignore_errors=True)
    if not quiet:
        log("made the streams in %.1f s" % (time.monotonic() - started))
    return folder


def drop_old_folders(data_dir):
    # Other versions' streams, and temporaries left by a site killed hard
    # while making them.
    cutoff = time.time() - 600
    for entry in os.scandir(data_dir):
        if not entry.is_dir() or not entry.name.lstrip(".").startswith("streams-v"):
            continue
        stale = entry.name.endswith(".tmp") and entry.stat().st_mtime < cutoff
        if stale or (not entry.name.startswith(".") and entry.path != cache_folder(data_dir)):
            shutil.rmtree(entry.path, ignore_errors=True)


def run_parallel(jobs, root, parallel=2):
    """Runs (folder, arguments) jobs two at a time, each inside root/folder; stops all on a failure."""
    pending = list(jobs)
    running = []  # (folder, process)
    try:
        while pending or running:
            while pending and len(running) < parallel:
                folder, args = pending.pop(0)
                os.mkdir(os.path.join(root, folder))
                running.append((folder, subprocess.Popen(args, cwd=os.path.join(root, folder),
                                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                         stderr=subprocess.PIPE)))
            folder, process = running.pop(0)
            _, err = process.communicate()
            if process.returncode != 0:
                raise SetupFailure("%s could not make the stream %s: %s"
                                   % (process.args[0], folder, err.decode(errors="replace").strip()[-400:]))
    finally:
        for _, process in running:
            process.kill()
            process.wait()


def read_ffmpeg_playlist(folder):
    """[(file name, seconds)] from the playlist ffmpeg wrote beside the segments it made."""
    segments = []
    seconds = None
    with open(os.path.join(folder, "ffmpeg.m3u8"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("#EXTINF:"):
                seconds = float(line[len("#EXTINF:"):].split(",")[0])
            elif line and not line.startswith("#") and seconds is not None:
                segments.append((line, seconds))
                seconds = None
    if not segments:
        raise SetupFailure("no segments in %s" % folder)
    return segments


def aes_iv(index, explicit):
    """The IV of segment `index` in the explicit-IV copy, or its sequence-number IV."""
    if explicit:
        return AES_IVS[0] if index < 2 else AES_IVS[1]
    return (AES_FIRST_SEQUENCE + index).to_bytes(16, "big")


def encrypt_copies(root):
    """aes-iv/ and aes-sequence/: the muxed segments encrypted as the two AES-128 playlists say."""
    plain = os.path.join(root, "muxed")
    segments = read_ffmpeg_playlist(plain)
    for folder, explicit in (("aes-iv", True), ("aes-sequence", False)):
        os.mkdir(os.path.join(root, folder))
        for index, (name, _) in enumerate(segments):
            args = ["openssl", "enc", "-aes-128-cbc", "-K", AES_KEY.hex(), "-iv", aes_iv(index, explicit).hex(),
                    "-in", os.path.join(plain, name), "-out", os.path.join(root, folder, name)]
            done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if done.returncode != 0:
                raise SetupFailure("openssl could not encrypt %s: %s"
                                   % (name, done.stderr.decode(errors="replace").strip()[-400:]))
        shutil.copy(os.path.join(plain, "ffmpeg.m3u8"), os.path.join(root, folder, "ffmpeg.m3u8"))


def load_track(folder, durations_from=None):
    """The track in `folder`; its durations from another folder's playlist when given."""
    listed = read_ffmpeg_playlist(durations_from or folder)
    segments = []
    for name, seconds in listed:
        with open(os.path.join(folder, name), "rb") as f:
            segments.append((f.read(), seconds))
    init = None
    if os.path.isfile(os.path.join(folder, "init.mp4")):
        with open(os.path.join(folder, "init.mp4"), "rb") as f:
            init = f.read()
    return Track(init, segments)


def load_streams(folder):
    """Every track of a cache folder by its name ("ts-v360", "fmp4-audio", "aes-iv"...)."""
    tracks = {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            tracks[entry] = load_track(path)
    return tracks
