#include "jobs/manifest/segment_resume.h"

#include "common/partial_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace clipvane {
namespace {

// First line of a record, so that a stray file of that name is not taken.
constexpr std::string_view kRecordHeader = "clipvane-segments 1";
// A record is a few short lines; anything longer is not ours.
constexpr std::size_t kMaxRecordBytes = 1024;
// Digits of a count or a length: below 10^18, so never past int64.
constexpr std::size_t kMaxNumberDigits = 18;
constexpr std::size_t kFingerprintChars = 64;

std::string hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// A text field with its length before it, so that no address can pass for
// the end of one field and the start of the next.
void addField(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += ' ';
}

void addPart(std::string& out, const TrackPart& part) {
    addField(out, part.uri);
    out += std::to_string(part.range.offset) + ' ' + std::to_string(part.range.length) + ' ';
    out += part.key.method == KeyMethod::Aes128 ? "aes128 " : "none ";
    addField(out, part.key.keyUri);
    out += hex(part.key.iv.data(), part.key.iv.size());
    out += part.init ? " init\n" : " media\n";
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.size() <= kMaxNumberDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t number(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

bool isFingerprint(std::string_view text) {
    return text.size() == kFingerprintChars && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The bytes the first `count` parts of `track` make in its file, when the
// byte ranges tell it (every one ranged and unencrypted); -1 otherwise.
std::int64_t rangedBytes(const SegmentedTrack& track, std::size_t count) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TrackPart& part = track.parts[i];
        if (part.range.Whole() || part.key.method != KeyMethod::None || part.range.length < 0 ||
            part.range.length > std::numeric_limits<std::int64_t>::max() - sum)
            return -1;
        sum += part.range.length;
    }
    return sum;
}

} // namespace

std::string SegmentTrackPath(const std::string& outputPath, const std::string& entryKey, TrackFile track) {
    return PartialPathFor(outputPath + (track == TrackFile::Video ? ".video" : ".audio"), entryKey);
}

std::string SegmentJoiningPath(const std::string& outputPath, const std::string& entryKey) {
    return PartialPathFor(outputPath + ".joining", entryKey);
}

std::string SegmentRecordPath(const std::string& outputPath, const std::string& entryKey) {
    const std::string video = SegmentTrackPath(outputPath, entryKey, TrackFile::Video);
    return video.empty() ? std::string() : ResumeRecordPath(video);
}

std::string PlanFingerprint(const SegmentedPlan& plan) {
    // The way parts are interleaved is part of what the record's count means.
    std::string text = "order media-time\n";
    for (const SegmentedTrack* track : {&plan.video, &plan.audio}) {
        text += "track " + std::to_string(track->parts.size()) + '\n';
        for (const TrackPart& part : track->parts)
            addPart(text, part);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return hex(digest, length);
}

std::string FormatSegmentRecord(const SegmentRecord& record) {
    return std::string(kRecordHeader) + "\nplan " + record.fingerprint + "\nparts " + std::to_string(record.parts) +
           "\nvideo " + std::to_string(record.videoBytes) + "\naudio " + std::to_string(record.audioBytes) + "\n";
}

std::optional<SegmentRecord> ParseSegmentRecord(std::string_view text) {
    if (text.size() > kMaxRecordBytes)
        return std::nullopt;
    SegmentRecord record;
    bool header = false, plan = false, parts = false, video = false, audio = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short: not a record we finished writing
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!header) {
            if (line != kRecordHeader)
                return std::nullopt;
            header = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "plan" && !plan && isFingerprint(value)) {
            record.fingerprint = std::string(value);
            plan = true;
        } else if (key == "parts" && !parts && isDigits(value)) {
            record.parts = static_cast<std::uint64_t>(number(value));
            parts = true;
        } else if (key == "video" && !video && isDigits(value)) {
            record.videoBytes = number(value);
            video = true;
        } else if (key == "audio" && !audio && isDigits(value)) {
            record.audioBytes = number(value);
            audio = true;
        } else {
            return std::nullopt;
        }
    }
    if (!plan || !parts || !video || !audio)
        return std::nullopt;
    return record;
}

bool SaveSegmentRecord(const std::string& path, const SegmentRecord& record, std::string& error) {
    return ReplaceFileContents(path, FormatSegmentRecord(record), error);
}

bool SegmentRecordWriter::Save(const std::string& path, const SegmentRecord& record, std::string& error) {
    const std::string text = FormatSegmentRecord(record);
    if (fd_ < 0) {
        if (!SaveSegmentRecord(path, record, error))
            return false;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        length_ = text.size();
        return true; // without a descriptor, the next save replaces the file again
    }
    const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
    if (n != static_cast<ssize_t>(text.size())) {
        error = n < 0 ? std::strerror(errno) : "cut short";
        // A write cut short may have left a part of the new record over the
        // old one: the next save starts from a fresh file.
        Close();
        return false;
    }
    if (text.size() < length_ && ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
        error = std::strerror(errno);
        Close();
        return false;
    }
    length_ = text.size();
    return true;
}

void SegmentRecordWriter::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    length_ = 0;
}

std::optional<SegmentRecord> LoadSegmentRecord(const std::string& path) {
    const std::optional<std::string> text = ReadSmallFile(path, kMaxRecordBytes);
    return text ? ParseSegmentRecord(*text) : std::nullopt;
}

std::size_t ResumableParts(const SegmentedPlan& plan, const std::string& fingerprint, const SegmentRecord& record,
                           std::int64_t videoFileBytes, std::int64_t audioFileBytes) {
    const std::size_t videoCount = plan.video.parts.size(), audioCount = plan.audio.parts.size();
    if (fingerprint.empty() || record.fingerprint != fingerprint || record.parts == 0 ||
        record.parts > videoCount + audioCount || record.videoBytes < 0 || record.audioBytes < 0)
        return 0;
    const std::size_t parts = static_cast<std::size_t>(record.parts);
    std::size_t in[2] = {0, 0};
    const std::vector<PartPlace> order = WritingOrder(plan);
    for (std::size_t i = 0; i < parts; ++i)
        ++in[order[i].track];
    const std::size_t inVideo = in[0], inAudio = in[1];
    // The audio file is only begun with the first audio part.
    if (inAudio == 0 && record.audioBytes != 0)
        return 0;
    if (videoFileBytes < record.videoBytes || (inAudio > 0 && audioFileBytes < record.audioBytes))
        return 0;
    const std::int64_t videoRanged = rangedBytes(plan.video, inVideo);
    const std::int64_t audioRanged = rangedBytes(plan.audio, inAudio);
    if ((videoRanged >= 0 && videoRanged != record.videoBytes) ||
        (audioRanged >= 0 && audioRanged != record.audioBytes))
        return 0;
    return parts;
}

} // namespace clipvane
