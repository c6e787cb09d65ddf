#pragma once
// The check of a finished file before it takes its final name: ffprobe (from
// the same package as ffmpeg) opens it and must find a video or audio stream;
// a download must have the length the server announced, a conversion about
// the duration of its input. Blocking; callable from any thread.

#include <cstdint>
#include <string>

namespace clipvane {

// What ffprobe says of a file.
struct MediaFacts {
    int videoStreams = 0;
    int audioStreams = 0;
    double durationSeconds = -1; // -1 when ffprobe gave none
};

struct MediaCheck {
    bool ok = false;
    std::string reason{}; // why the file is not whole, when !ok
    MediaFacts facts{};
};

// What a failure line says of a file that is not whole media, before the reason.
inline constexpr const char* kFileDamaged = "file damaged";

// ffprobe gets this long to answer before it is killed and the file counts
// as damaged.
inline constexpr int kProbeTimeoutMs = 20000;
// A conversion may be this much shorter or longer than its input.
inline constexpr double kDurationToleranceSeconds = 2.0;

// Reads ffprobe's "key=value" lines (`-of default=noprint_wrappers=1`).
MediaFacts ParseProbeOutput(const std::string& text);

// Runs ffprobe on `path`. `ffprobe` is the program to run (a full path);
// empty finds it beside the program, then on PATH.
MediaCheck ProbeMedia(const std::string& path, const std::string& ffprobe = {}, int timeoutMs = kProbeTimeoutMs);

// The checks of a download and of a conversion; `announcedLength` -1 skips
// the length check, `inputDuration` below 0 the duration check.
MediaCheck CheckDownloadedFile(const std::string& path, std::int64_t announcedLength, const std::string& ffprobe = {});
MediaCheck CheckConvertedFile(const std::string& path, double inputDuration, const std::string& ffprobe = {});

} // namespace clipvane
