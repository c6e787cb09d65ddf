#!/usr/bin/env python3
"""Downloads one HLS VOD (300 segments of 2 s, 720p video with a separate
audio rendition) from a loopback server that holds every answer back by a
delay (40 ms, then none), three ways, in one run:

  ours    `clipvane-tool download --quality 2` on the master playlist: the
          segments fetched and joined by ffmpeg into one file;
  ffmpeg  `ffmpeg -i MASTER -c copy OUT.mp4`;
  aria2c  `aria2c -j 6` on a list of the same segment addresses (the fetching
          alone, no joining), with as many connections as ours takes.

It reports wall time, CPU time (user + system of each program and whatever it
started) and peak memory, with the ratios against the goals: with the delay,
wall time at most 0.25 x ffmpeg's and at most 1.1 x aria2c's; CPU time at
most aria2c's plus the joining; peak memory of our download process under
64 MiB; without the delay, wall time at most ffmpeg's. Our download process
and the ffmpeg that joins its tracks are measured apart: a stand-in `ffmpeg`
first in PATH runs the real one under GNU time and notes the download
process's peak memory when the joining ends (it runs while the segments
arrive), in a run of its own each turn: the stand-in's shell and GNU time
would lengthen the run that the wall and CPU times come from. Our file is
checked with
ffprobe (about 600 s, picture and sound). It reports numbers only; nothing
here passes or fails.

The stream is made once with ffmpeg (a test pattern at a low frame rate,
quickly encoded) and kept in the --cache folder.

usage: segmented_download_vs_ffmpeg_aria2.py [--bin BUILD/bin] [--cache DIR]
                                             [--repeat N] [--delays 40,0]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

FFMPEG = "/usr/bin/ffmpeg"
FFPROBE = "/usr/bin/ffprobe"
ARIA2C = "/usr/bin/aria2c"
GNU_TIME = "/usr/bin/time"

# The segment fetcher's connections (kDefaultSegmentConnections).
CONNECTIONS = 6
SEGMENTS = 300
SEGMENT_SECONDS = 2
FRAME_RATE = 10
# What the stream is made with; a cache made otherwise is made again.
STREAM_RECIPE = "v1 %d x %ds 1280x720@%d 1000k, aac 96k" % (SEGMENTS, SEGMENT_SECONDS, FRAME_RATE)

MASTER = """#EXTM3U
#EXT-X-VERSION:3
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="audio/index.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=%d,AVERAGE-BANDWIDTH=%d,RESOLUTION=1280x720,FRAME-RATE=%d,CODECS="avc1.42c01f,mp4a.40.2",AUDIO="aud"
video/index.m3u8
"""


def segment_names(playlist):
    with open(playlist) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def make_stream(cache):
    """The VOD under `cache` (master.m3u8, video/, audio/), made when missing."""
    stamp = os.path.join(cache, "recipe")
    if os.path.exists(stamp) and open(stamp).read() == STREAM_RECIPE:
        return
    shutil.rmtree(cache, ignore_errors=True)
    for d in ("video", "audio"):
        os.makedirs(os.path.join(cache, d))
    seconds = SEGMENTS * SEGMENT_SECONDS
    keyint = FRAME_RATE * SEGMENT_SECONDS
    print("making the stream in %s (once)..." % cache, file=sys.stderr, flush=True)
    began = time.monotonic()
    hls = ["-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_playlist_type", "vod", "-hls_list_size", "0"]
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=%d:duration=%d" % (FRAME_RATE, seconds),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                    "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-b:v", "1000k", "-maxrate", "1000k", "-bufsize", "2000k",
                    "-g", str(keyint), "-keyint_min", str(keyint), "-sc_threshold", "0"] + hls +
                   ["-hls_segment_filename", os.path.join(cache, "video", "v%03d.ts"),
                    os.path.join(cache, "video", "index.m3u8"),
                    "-map", "1:a", "-c:a", "aac", "-b:a", "96k", "-ac", "2"] + hls +
                   ["-hls_segment_filename", os.path.join(cache, "audio", "a%03d.ts"),
                    os.path.join(cache, "audio", "index.m3u8")], check=True)
    video = segment_names(os.path.join(cache, "video", "index.m3u8"))
    if len(video) != SEGMENTS:
        sys.exit("the stream came out with %d video segments, not %d" % (len(video), SEGMENTS))
    size = sum(os.path.getsize(os.path.join(cache, "video", n)) for n in video)
    size += sum(os.path.getsize(os.path.join(cache, "audio", n))
                for n in segment_names(os.path.join(cache, "audio", "index.m3u8")))
    bandwidth = int(size * 8 / seconds)
    with open(os.path.join(cache, "master.m3u8"), "w") as f:
        f.write(MASTER % (int(bandwidth * 1.3), bandwidth, FRAME_RATE))
    with open(stamp, "w") as f:
        f.write(STREAM_RECIPE)
    print("made in %.0f s" % (time.monotonic() - began), file=sys.stderr, flush=True)


def segment_urls(cache, base):
    urls = []
    for d in ("video", "audio"):
        urls += ["%s/%s/%s" % (base, d, n) for n in segment_names(os.path.join(cache, d, "index.m3u8"))]
    return urls


def stream_bytes(cache):
    total = 0
    for d in ("video", "audio"):
        total += sum(os.path.getsize(os.path.join(cache, d, n))
                     for n in segment_names(os.path.join(cache, d, "index.m3u8")))
    return total


def timed(cmd, env=None):
    """Runs cmd under GNU time: wall seconds, CPU seconds and peak memory (KiB)
    of the program and what it started, its exit code and its output.

    GNU time, not a fork of Python: the peak memory of a child that Python
    forks could include the copy of Python itself."""
    p = subprocess.run([GNU_TIME, "-f", "@@ %e %U %S %M"] + cmd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    line = [l for l in p.stderr.splitlines() if l.startswith("@@ ")][-1].split()
    return {"wall": float(line[1]), "cpu": float(line[2]) + float(line[3]), "peak": int(line[4]),
            "code": p.returncode, "out": p.stdout, "err": p.stderr}


class Server:
    def __init__(self, binary, cache, delay_ms):
        self.process = subprocess.Popen([binary, cache, str(delay_ms)], stdout=subprocess.PIPE, text=True)
        self.base = "http://127.0.0.1:%d" % int(self.process.stdout.readline())

    def stats(self):
        """Connections, the most at once and requests since the last call."""
        with urllib.request.urlopen(self.base + "/stats") as r:
            words = r.read().decode().split()
        return dict(zip(words[0::2], map(int, words[1::2])))

    def stop(self):
        self.process.kill()
        self.process.wait()


# A stand-in for ffmpeg, first in our download's PATH: runs the real ffmpeg
# under GNU time, appending its figures, then notes the peak memory of the
# process that started it (our download process, which fetches while ffmpeg
# joins). The tracks reach ffmpeg through inherited descriptors, which both
# pass on.
JOIN_WRAPPER = """#!/bin/sh
%s -a -o "$CLIPVANE_BENCH_JOIN" -f "%%e %%U %%S %%M" %s "$@"
status=$?
grep -h VmHWM /proc/$PPID/status >> "$CLIPVANE_BENCH_JOIN.parent" 2>/dev/null
exit $status
""" % (GNU_TIME, FFMPEG)


def probe(path):
    """Duration in seconds and the kinds of stream ffprobe sees in `path`."""
    p = subprocess.run([FFPROBE, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path],
                       stdout=subprocess.PIPE, text=True)
    if p.returncode != 0:
        return 0.0, []
    info = json.loads(p.stdout)
    return float(info["format"].get("duration", 0)), sorted(s["codec_type"] for s in info["streams"])


def run_ours(tool, server, work, apart):
    """Our download; with `apart`, through the stand-in ffmpeg that measures
    the joining on its own (its shell and GNU time lengthen the run a little,
    so the whole run's figures come from a run without it)."""
    out = os.path.join(work, "ours")
    os.makedirs(out)
    log = os.path.join(work, "join.log")
    env = dict(os.environ)
    if apart:
        env.update(PATH=work + os.pathsep + os.environ.get("PATH", ""), CLIPVANE_BENCH_JOIN=log)
    r = timed([tool, "download", "--quality", "2", "--timing", out, server.base + "/master.m3u8"], env)
    r["stats"] = server.stats()
    joins = [l.split() for l in open(log).read().splitlines()] if os.path.exists(log) else []
    r["join_wall"] = sum(float(j[0]) for j in joins)
    r["join_cpu"] = sum(float(j[1]) + float(j[2]) for j in joins)
    r["join_peak"] = max([int(j[3]) for j in joins] or [0])
    at_join = [int(l.split()[1]) for l in open(log + ".parent")] if os.path.exists(log + ".parent") else []
    # The tree's peak is ours when the joining ffmpeg stayed below it.
    r["own_peak"] = max(at_join + ([r["peak"]] if r["peak"] > r["join_peak"] else []))
    r["transfer_ms"] = [int(l.split()[1]) for l in r["err"].splitlines() if l.startswith("transfer-ms ")]
    saved = [l[6:] for l in r["out"].splitlines() if l.startswith("saved ")]
    r["probe"] = probe(saved[0]) if saved else (0.0, [])
    for p in (log, log + ".parent"):
        if os.path.exists(p):
            os.unlink(p)
    shutil.rmtree(out)
    return r


def run_ffmpeg(server, work):
    out = os.path.join(work, "ffmpeg.mp4")
    r = timed([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", server.base + "/master.m3u8",
               "-c", "copy", out])
    r["stats"] = server.stats()
    r["probe"] = probe(out)
    os.unlink(out)
    return r


def run_aria2c(server, work, urls, connections):
    out = os.path.join(work, "aria2c")
    os.makedirs(out)
    listing = os.path.join(work, "segments.txt")
    with open(listing, "w") as f:
        f.write("".join(u + "\n" for u in urls))
    # -j parallel downloads, each over one connection (-x 1, -s 1): as many
    # connections to the one host as ours. Without --auto-save-interval=0 it
    # keeps saving its session as it goes and takes twice as long.
    r = timed([ARIA2C, "-q", "-j", str(connections), "-x", "1", "-s", "1", "--file-allocation=none",
               "--auto-save-interval=0",
               "--allow-overwrite=true", "--auto-file-renaming=false", "--summary-interval=0",
               "-d", out, "-i", listing])
    r["stats"] = server.stats()
    r["files"] = len(os.listdir(out))
    shutil.rmtree(out)
    os.unlink(listing)
    return r


def spread(values, fmt="%.2f"):
    return (fmt + " (" + fmt + "-" + fmt + ")") % (min(values), min(values), max(values))


def ratio_line(name, value, limit):
    return "  %-44s %.2f (goal %s %.2f: %s)" % (name, value, "<=", limit, "met" if value <= limit else "MISSED")


def report(delay, runs, connections, size):
    ours, apart, ff, ar = runs["ours"], runs["ours-apart"], runs["ffmpeg"], runs["aria2c"]
    print("\ndelay %d ms per answer, %d runs of each (best, then the spread):" % (delay, len(ours)))
    print("  %-8s %-22s %-22s %-12s %s" % ("", "wall s", "cpu s", "peak MiB", "server: connections/most at once/requests"))
    for name, rs in (("ours", ours), ("ffmpeg", ff), ("aria2c", ar)):
        s = rs[0]["stats"]
        print("  %-8s %-22s %-22s %-12.1f %d/%d/%d" % (name, spread([r["wall"] for r in rs]), spread([r["cpu"] for r in rs]),
                                                      max(r["peak"] for r in rs) / 1024, s["connections"],
                                                      s["most-at-once"], s["requests"]))
    print("  ours, apart: download process peak %.1f MiB; joining ffmpeg wall %s, cpu %s, peak %.1f MiB;"
          " transfer step %s s" % (max(r["own_peak"] for r in apart) / 1024, spread([r["join_wall"] for r in apart]),
                                   spread([r["join_cpu"] for r in apart]), max(r["join_peak"] for r in apart) / 1024,
                                   spread([t / 1000 for r in ours for t in r["transfer_ms"]] or [0])))
    # The joining runs during the fetch: the transfer step holds both, and
    # what the whole run adds to it is start-up and manifests.
    steps = [(t / 1000, r["wall"]) for r in ours for t in r["transfer_ms"]]
    if steps:
        print("  ours, transfer step (fetching and joining together): best %.2f s, %.1f MB/s; the rest"
              " (start, manifests) %.2f s at best"
              % (min(f for f, _ in steps), size / 1e6 / max(min(f for f, _ in steps), 1e-6),
                 min(w - f for f, w in steps)))
    print("  files: ours %s; ffmpeg %s; aria2c %s of %d segments" % (
        "%.1f s %s" % (ours[0]["probe"][0], "+".join(ours[0]["probe"][1]) or "nothing"),
        "%.1f s %s" % (ff[0]["probe"][0], "+".join(ff[0]["probe"][1]) or "nothing"), ar[0]["files"],
        ar[0]["stats"]["requests"]))
    best = lambda rs, k: min(r[k] for r in rs)
    if delay > 0:
        print(ratio_line("wall, ours / ffmpeg", best(ours, "wall") / best(ff, "wall"), 0.25))
        print(ratio_line("wall, ours / aria2c", best(ours, "wall") / best(ar, "wall"), 1.1))
        print(ratio_line("cpu, ours / (aria2c + our joining)",
                         best(ours, "cpu") / (best(ar, "cpu") + best(apart, "join_cpu")), 1.0))
    else:
        print(ratio_line("wall, ours / ffmpeg", best(ours, "wall") / best(ff, "wall"), 1.0))
    print(ratio_line("our download process's peak memory, MiB", max(r["own_peak"] for r in apart) / 1024, 64))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--cache", default=os.path.join(here, "..", "build", "bench-data", "segmented-vod"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--delays", default="40,0")
    a = ap.parse_args()
    tool = os.path.join(a.bin, "clipvane-tool")
    server_bin = os.path.join(a.bin, "bench_segment_server")
    for b in (tool, server_bin, FFMPEG, FFPROBE, ARIA2C, GNU_TIME):
        if not os.access(b, os.X_OK):
            sys.exit("missing %s (build the clipvane-tool and bench_segment_server targets; "
                     "apt install ffmpeg aria2 time)" % b)
    cache = os.path.abspath(a.cache)
    make_stream(cache)
    size = stream_bytes(cache)
    print("stream: %d video + %d audio segments, %.1f MB; %d connections; the machine's load: %s"
          % (len(segment_names(os.path.join(cache, "video", "index.m3u8"))),
             len(segment_names(os.path.join(cache, "audio", "index.m3u8"))), size / 1e6, CONNECTIONS,
             " ".join(open("/proc/loadavg").read().split()[:3])))

    work = tempfile.mkdtemp(prefix="clipvane-bench-seg-")
    try:
        wrapper = os.path.join(work, "ffmpeg")
        with open(wrapper, "w") as f:
            f.write(JOIN_WRAPPER)
        os.chmod(wrapper, 0o755)
        for delay in [int(d) for d in a.delays.split(",")]:
            server = Server(server_bin, cache, delay)
            try:
                urls = segment_urls(cache, server.base)
                runs = {"ours": [], "ours-apart": [], "ffmpeg": [], "aria2c": []}
                # Turn about, so that a busy moment of the machine falls on all three.
                for _ in range(a.repeat):
                    for name, run in (("ours", lambda: run_ours(tool, server, work, False)),
                                      ("ours-apart", lambda: run_ours(tool, server, work, True)),
                                      ("ffmpeg", lambda: run_ffmpeg(server, work)),
                                      ("aria2c", lambda: run_aria2c(server, work, urls, CONNECTIONS))):
                        r = run()
                        if r["code"] != 0:
                            sys.exit("%s failed (%d): %s%s" % (name, r["code"], r["out"], r["err"]))
                        runs[name].append(r)
                report(delay, runs, CONNECTIONS, size)
            finally:
                server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
