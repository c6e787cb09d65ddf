/*
 * Runs ffprobe as a child with stdout and stderr on two pipes, reads both within a deadline and
 * turns the key=value output into stream counts and a duration. ProbeMedia finds the program,
 * checks that the path is a regular file, spawns with stdin on /dev/null, drains, waits, then
 * judges by exit status and stream counts. CheckDownloadedFile compares the byte length before
 * probing, and CheckConvertedFile compares the duration after it. Each failure carries a short
 * reason, taken from ffprobe's last error line when it exits unsuccessfully.
 */
#include "convert/media_check.h"

#include "platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {
namespace {

constexpr const char* kProbeName = "ffprobe";
// What is kept of each of ffprobe's streams: enough for every stream line
// of a real file, and a bound for a hostile one.
constexpr std::size_t kMaxOutputBytes = 64 * 1024;

// Owns both ends of one pipe; an end set to -1 is skipped, so closing an end early and then
// destroying the Pipe closes nothing twice.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() { closeAll(); }
    void closeAll() {
        for (int& fd : fds)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
};

// The last line of ffprobe's complaint, which names what is wrong
// ("moov atom not found", "Invalid data found when processing input").
std::string lastLine(const std::string& text) {
    std::size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return {};
    const std::size_t newline = text.find_last_of('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string line = text.substr(start, end + 1 - start);
    // ffprobe puts the file name first; the reason is what follows it.
    const std::size_t colon = line.rfind(": ");
    // For example, "x.mp4: moov atom not found" becomes "moov atom not found".
    if (colon != std::string::npos && colon + 2 < line.size())
        line = line.substr(colon + 2);
    return line;
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

MediaCheck failed(std::string reason, const MediaFacts& facts = {}) {
    return MediaCheck{.ok = false, .reason = std::move(reason), .facts = facts};
}

// Reads both pipes until they close or the time is up. False on time-out.
bool drain(int out, int err, std::string& outText, std::string& errText, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&outText, &errText};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Each poll gets only the time left to the deadline, so retries after EINTR never extend
        // the total wait.
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Output past kMaxOutputBytes is still read but dropped, so the child never stalls
                // on a full pipe; with 63000 bytes already kept, a 4096-byte read adds 2536.
                const std::size_t room = kMaxOutputBytes - std::min(kMaxOutputBytes, texts[i]->size());
                texts[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                // End of file or a read error retires that entry, and poll ignores a negative
                // descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

} // namespace

MediaFacts ParseProbeOutput(const std::string& text) {
    // For example, "codec_type=video\ncodec_type=audio\nduration=12.5\n" gives one video stream,
    // one audio stream and 12.5 seconds; "duration=N/A" leaves -1 because strtod stops at the N.
    MediaFacts facts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // When the last line has no newline, start passes the end and the loop stops.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "codec_type=video") {
            ++facts.videoStreams;
        } else if (line == "codec_type=audio") {
            ++facts.audioStreams;
        } else if (line.rfind("duration=", 0) == 0) {
            const std::string value = line.substr(9);
            char* parseEnd = nullptr;
            const double seconds = std::strtod(value.c_str(), &parseEnd);
            // Stream durations come first in some builds; the container's
            // (the last one printed) is the one that counts.
            if (!value.empty() && *parseEnd == '\0' && std::isfinite(seconds) && seconds >= 0)
                facts.durationSeconds = seconds;
        }
    }
    return facts;
}

MediaCheck ProbeMedia(const std::string& path, const std::string& ffprobe, int timeoutMs) {
    const std::string program = ffprobe.empty() ? platform::FindProgram(kProbeName) : ffprobe;
    if (program.empty())
        return failed("ffprobe not found");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed("no such file");

    Pipe out, err;
    if (platform::OpenPipe(out.fds) != 0 || platform::OpenPipe(err.fds) != 0)
        return failed(std::string("ffprobe: ") + std::strerror(errno));
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    platform::ChildProcess child;
    // "file:" keeps a name that looks like a protocol or an option a file name.
    const int spawnError = child.Spawn(program,
                                       {kProbeName, "-v", "error", "-show_entries", "stream=codec_type:format=duration",
                                        "-of", "default=noprint_wrappers=1", "file:" + path},
                                       {devNull, out.fds[1], err.fds[1]});
    // The parent closes its copies of the write ends after spawning; otherwise the pipes never
    // reach end of file and drain waits out the whole deadline.
    if (devNull >= 0)
        ::close(devNull);
    ::close(out.fds[1]);
    out.fds[1] = -1;
    ::close(err.fds[1]);
    err.fds[1] = -1;
    if (spawnError != 0)
        return failed(std::string("ffprobe: ") + std::strerror(spawnError));

    std::string outText, errText;
    if (!drain(out.fds[0], err.fds[0], outText, errText, timeoutMs)) {
        // On a time-out the child is killed and reaped before the failure is returned.
        child.KillAndWait();
        return failed("ffprobe gave no answer");
    }
    const auto status = child.Wait();
    // Parsed before the status check, so a failure still carries whatever streams ffprobe listed.
    const MediaFacts facts = ParseProbeOutput(outText);
    if (!status || !status->Success()) {
        const std::string reason = lastLine(errText);
        return failed(reason.empty() ? "ffprobe could not read it" : reason, facts);
    }
    if (facts.videoStreams == 0 && facts.audioStreams == 0)
        return failed("no video or audio stream", facts);
    return MediaCheck{.ok = true, .reason = {}, .facts = facts};
}

MediaCheck CheckDownloadedFile(const std::string& path, std::int64_t announcedLength, const std::string& ffprobe) {
    if (announcedLength >= 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return failed("no such file");
        // For example, 1000 bytes on disk against 1200 announced fail as "1000 of 1200 bytes".
        if (static_cast<std::int64_t>(st.st_size) != announcedLength)
            return failed(std::to_string(st.st_size) + " of " + std::to_string(announcedLength) + " bytes");
    }
    return ProbeMedia(path, ffprobe);
}

MediaCheck CheckConvertedFile(const std::string& path, double inputDuration, const std::string& ffprobe) {
    MediaCheck check = ProbeMedia(path, ffprobe);
    if (!check.ok || inputDuration < 0)
        return check;
    const double duration = check.facts.durationSeconds;
    // With an input of 60.0 s, an output of 61.5 s passes and one of 62.5 s fails as "duration
    // 62.5 s of 60.0 s"; an unknown output duration fails as well.
    if (duration < 0 || std::fabs(duration - inputDuration) > kDurationToleranceSeconds)
        return failed("duration " + (duration < 0 ? std::string("unknown") : formatSeconds(duration)) + " of " +
                          formatSeconds(inputDuration),
                      check.facts);
    return check;
}

} // namespace clipvane
