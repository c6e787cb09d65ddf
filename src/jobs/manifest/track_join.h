#pragma once
// TrackJoin: ffmpeg joining one or two track files by stream copy while they
// are still being written. Each track reaches ffmpeg through a pipe of its
// own; what goes into a pipe is read back from the track file, so the bytes
// waiting for ffmpeg stay on disk and never pile up in memory, and a track
// that ffmpeg does not read yet (it reads the other one) holds nothing up:
// writes to the pipes never block, they wait for write readiness.
//
// Two MPEG-TS tracks may instead be merged into one transport stream
// (TsTrackMerge) and reach ffmpeg through a single pipe: one input reads
// faster than two, and the output then depends on the tracks' bytes alone.
// When the tracks turn out not to be transport streams, or ffmpeg fails on
// the merged stream, the join starts over from the files' beginning with a
// pipe per track; only that second run's end is reported.
//
// Lives on the thread that creates it, which must run an event loop; emits
// Ended once per Start, never from inside Start. Owns the process, the pipes
// and the descriptors it reads the track files with.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clipvane {

class TrackJoin : public QObject {
    Q_OBJECT

public:
    enum class End {
        Joined,     // ffmpeg exited 0 after every byte of every track was read
        Failed,     // ffmpeg exited otherwise (or was killed); `said` is its last line
        Early,      // ffmpeg exited 0 before the tracks ended
        NotStarted, // ffmpeg could not be run
    };

    explicit TrackJoin(QObject* parent = nullptr);
    ~TrackJoin() override;

    enum class Inputs {
        Apart,  // a pipe per track
        Merged, // two transport streams through one pipe, else apart
    };

    // Runs `ffmpeg` on the track files (video first), into `output` in
    // `format` ("mp4" or "matroska"). `bytes` is how much each file holds
    // now; the files must stay where they are until Ended. Merged applies to
    // two tracks only. False with `error` when a pipe or a file cannot be
    // opened.
    bool Start(const std::string& ffmpeg, const std::vector<std::string>& tracks,
               const std::vector<std::int64_t>& bytes, const std::string& format, const std::string& output,
               std::string& error, Inputs inputs = Inputs::Apart);
    // Track `track`'s file holds `bytes` now (it only grows).
    void Grew(std::size_t track, std::int64_t bytes);
    // No more bytes come: each pipe closes once ffmpeg has read its file.
    void Finish();
    // Ends ffmpeg at once; no Ended follows.
    void Kill();

signals:
    void Ended(clipvane::TrackJoin::End end, const QString& said);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace clipvane
