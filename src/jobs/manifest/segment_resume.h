#pragma once
// Where a segmented download goes on from. The track files of an entry have
// stable partial names (the stale-partial sweep knows them), and beside the
// video track a hidden record says which plan they belong to, how many parts
// of the writing order (both tracks by media time, see WritingOrder) they hold and how long each
// track file was then. A later fetch of the same entry and the same plan cuts
// the files back to those lengths and fetches only the parts after them.
// Pure code, no Qt; callable from any thread.

#include "jobs/manifest/segment_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipvane {

enum class TrackFile { Video = 0, Audio = 1 };

// The partial file of one track of the segmented download of `entryKey` into
// `outputPath`: "Show.mp4" -> "Show.mp4.part-k3x9q2.video". Empty when the
// name would be too long.
std::string SegmentTrackPath(const std::string& outputPath, const std::string& entryKey, TrackFile track);
// The file ffmpeg joins the tracks into before it takes the output's name.
std::string SegmentJoiningPath(const std::string& outputPath, const std::string& entryKey);
// The record kept beside the video track file.
std::string SegmentRecordPath(const std::string& outputPath, const std::string& entryKey);

// SHA-256 (hex) of the writing order's rule and every part of both tracks in
// order: its address, byte range, encryption and whether it is an init section. Another playlist (other
// segments, other keys) gives another fingerprint.
std::string PlanFingerprint(const SegmentedPlan& plan);

struct SegmentRecord {
    std::string fingerprint;
    std::uint64_t parts = 0;     // parts of the writing order in the files
    std::int64_t videoBytes = 0; // the video track file's length then
    std::int64_t audioBytes = 0; // the audio track file's length then
    bool operator==(const SegmentRecord&) const = default;
};

std::string FormatSegmentRecord(const SegmentRecord& record);
// Nullopt when `text` is not a whole record of this form: every field once,
// plain decimal digits within range, nothing cut off.
std::optional<SegmentRecord> ParseSegmentRecord(std::string_view text);

// Writes the record in one step. False with `error` set.
bool SaveSegmentRecord(const std::string& path, const SegmentRecord& record, std::string& error);
std::optional<SegmentRecord> LoadSegmentRecord(const std::string& path);

// Saves the record of one fetch again and again, once per part written. The
// first save replaces the file in one step (SaveSegmentRecord); the later ones
// rewrite it in place through the descriptor kept open since, one write each
// instead of a new file and a rename. A write of a record's few bytes is never
// torn by a kill, and within one fetch a record only grows; a file left cut
// short otherwise (a crash of the machine) is not read back, and the fetch
// starts over.
class SegmentRecordWriter {
public:
    SegmentRecordWriter() = default;
    SegmentRecordWriter(const SegmentRecordWriter&) = delete;
    SegmentRecordWriter& operator=(const SegmentRecordWriter&) = delete;
    ~SegmentRecordWriter() { Close(); }

    // False with `error` set: the file then holds the record before, or one
    // that is not read back.
    bool Save(const std::string& path, const SegmentRecord& record, std::string& error);
    // Lets go of the file (before it is removed, or once the fetch is over).
    void Close();

private:
    int fd_ = -1;
    std::size_t length_ = 0; // of the record in the file
};

// How many parts of `plan` a fetch may skip, given the record and the track
// files' present lengths (-1 for a missing file): the record's count when it
// is for this plan, agrees with itself and the files hold at least what it
// says; 0 (start over) otherwise.
std::size_t ResumableParts(const SegmentedPlan& plan, const std::string& fingerprint, const SegmentRecord& record,
                           std::int64_t videoFileBytes, std::int64_t audioFileBytes);

} // namespace clipvane
