"""The demo site's clips: real short videos made once with ffmpeg and cached.

Each quality has its own picture size and tone, so a downloaded file shows
which stream the program picked. Also the large stream's filler bytes.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

# Raise when the clips below change, so that old caches are made again.
CLIP_VERSION = 1


class Clip:
    """One clip: its container, picture size, encoders and tone."""

    def __init__(self, name, container, size, video_codec, video_rate, audio_codec, audio_rate, tone):
        self.name = name
        self.container = container  # "flv" or "mp4"
        self.size = size
        self.video_codec = video_codec
        self.video_rate = video_rate
        self.audio_codec = audio_codec
        self.audio_rate = audio_rate
        self.tone = tone

    @property
    def file_name(self):
        return "%s-v%d.%s" % (self.name, CLIP_VERSION, self.container)

    @property
    def content_type(self):
        return {"flv": "video/x-flv", "ts": "video/mp2t"}.get(self.container, "video/mp4")

    def ffmpeg_args(self, output):
        seconds = "4"
        args = ["ffmpeg", "-nostdin", "-v", "error", "-y",
                "-f", "lavfi", "-i", "testsrc2=size=%s:rate=15:duration=%s" % (self.size, seconds),
                "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=%s" % (self.tone, seconds),
                "-c:v", self.video_codec, "-b:v", self.video_rate]
        if self.video_codec == "libx264":
            args += ["-preset", "ultrafast", "-pix_fmt", "yuv420p"]
        args += ["-c:a", self.audio_codec, "-b:a", self.audio_rate]
        if self.container == "flv":
            args += ["-ar", "22050", "-f", "flv"]
        elif self.container == "ts":
            args += ["-f", "mpegts"]
        else:
            args += ["-movflags", "+faststart", "-f", "mp4"]
        return args + ["-shortest", output]


CLIPS = {
    "itag5": Clip("itag5", "flv", "320x240", "flv", "350k", "libmp3lame", "64k", 440),
    "itag18": Clip("itag18", "mp4", "640x360", "libx264", "600k", "aac", "96k", 523),
    "itag22": Clip("itag22", "mp4", "1280x720", "libx264", "1500k", "aac", "128k", 659),
    "itag37": Clip("itag37", "mp4", "1920x1080", "libx264", "3000k", "aac", "128k", 784),
    "metacafe": Clip("metacafe", "flv", "400x300", "flv", "400k", "libmp3lame", "64k", 330),
    # The segments of the web pages' HLS stream (MPEG-TS).
    "ts360": Clip("ts360", "ts", "640x360", "libx264", "600k", "aac", "96k", 523),
    "ts720": Clip("ts720", "ts", "1280x720", "libx264", "1500k", "aac", "128k", 659),
    "googlevideo": Clip("googlevideo", "mp4", "480x270", "libx264", "500k", "aac", "96k", 587),
}


class SetupError(Exception):
    """A problem that keeps the site from starting; its text is for the user."""


def default_data_dir():
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "clipvane-demo")


def prepare_clips(data_dir, quiet):
    """Makes the clips that are not cached yet and returns their bytes by name.

    Each clip is written under a temporary name and renamed when complete, so
    two sites starting at once on one folder each see whole files only.
    """
    os.makedirs(data_dir, exist_ok=True)
    drop_stale_temporaries(data_dir)
    missing = [c for c in CLIPS.values() if not os.path.isfile(os.path.join(data_dir, c.file_name))]
    if missing:
        if shutil.which("ffmpeg") is None:
            raise SetupError("ffmpeg was not found on PATH; the demo clips are made with it "
                             "(Debian: apt-get install ffmpeg)")
        if not quiet:
            print("demo-site: making %d clips in %s" % (len(missing), data_dir), file=sys.stderr)
        run_ffmpeg_jobs(data_dir, missing)
    clips = {}
    for clip in CLIPS.values():
        with open(os.path.join(data_dir, clip.file_name), "rb") as f:
            clips[clip.name] = f.read()
    return clips


def drop_stale_temporaries(data_dir):
    # Left behind only when a site was killed hard while making clips.
    cutoff = time.time() - 600
    for entry in os.scandir(data_dir):
        if entry.name.endswith(".tmp") and entry.is_file() and entry.stat().st_mtime < cutoff:
            try:
                os.unlink(entry.path)
            except OSError:
                pass


def run_ffmpeg_jobs(data_dir, clips, parallel=2):
    """Runs ffmpeg for `clips`, two at a time; stops them all on any failure or signal."""
    pending = list(clips)
    running = []  # (clip, process, temporary path)
    try:
        while pending or running:
            while pending and len(running) < parallel:
                clip = pending.pop(0)
                fd, temp = tempfile.mkstemp(prefix="." + clip.file_name + ".", suffix=".tmp", dir=data_dir)
                os.close(fd)
                process = subprocess.Popen(clip.ffmpeg_args(temp), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                running.append((clip, process, temp))
            clip, process, temp = running[0]
            _, err = process.communicate()
            running.pop(0)
            if process.returncode != 0 or os.path.getsize(temp) == 0:
                os.unlink(temp)
                raise SetupError("ffmpeg could not make the clip %s: %s"
                                 % (clip.file_name, err.decode(errors="replace").strip()[-400:]))
            os.chmod(temp, 0o644)
            os.replace(temp, os.path.join(data_dir, clip.file_name))
    finally:
        for _, process, temp in running:
            process.kill()
            process.wait()
            try:
                os.unlink(temp)
            except OSError:
                pass


class RepeatingPattern:
    """The large stream's bytes: byte i of the body is i mod 251, from one buffer."""

    UNIT = 251

    def __init__(self):
        # A whole number of units, so every slice starting at `sent` keeps the rule.
        self.buffer = memoryview(bytes(range(self.UNIT)) * (1048576 // self.UNIT + 1))

    def read(self, offset, length):
        start = offset % len(self.buffer)
        return self.buffer[start:start + min(length, len(self.buffer) - start)]
