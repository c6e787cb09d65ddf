#pragma once
// SegmentFetcher: downloads the tracks of a segmented plan (HLS or DASH) into
// one playable file. Several parts are in flight at once, each through one of
// a few THttpCli clients of its own that keep their connections open; AES-128
// parts are decrypted with their key, fetched once per key address; each part
// is retried on a time-out, a broken connection, a cut body or a 5xx, with a
// growing pause; the parts are written in order (both tracks by media time)
// into one temporary file per track as they arrive, holding at most a few
// parts in memory. `ffmpeg` joins the tracks by stream copy into the output
// path while they are written (see track_join.h), under a temporary name;
// the file takes the output's name only when the count written matches the
// plan and ffmpeg ended well.
//
// The track files have stable partial names for the entry (see
// segment_resume.h) and a record beside them counts the parts they hold: a
// fetch that stops, fails or dies leaves them, and the next fetch of the same
// entry and plan goes on after those parts. They go once the output is whole.
//
// Lives on the thread that creates it (its clients' thread), which must run
// an event loop; emits Progress and, exactly once per Start, Finished, never
// from inside Start or Stop. Owns its clients, files and the ffmpeg process.

#include "jobs/manifest/segment_plan.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clipvane {

class THttpCli;

inline constexpr int kDefaultSegmentConnections = 6;

class SegmentFetcher : public QObject {
    Q_OBJECT

public:
    struct Settings {
        int connections = kDefaultSegmentConnections;
        int retries = 3;         // after the first attempt
        int retryPauseMs = 1000; // the first pause; each further one is longer by as much
        int timeoutSeconds = 30; // inactivity of one request
        std::string ffmpeg = "ffmpeg";
        // The entry the output belongs to: it names the track files, so that
        // only a later fetch of the same entry takes them up.
        std::string entryKey;
        // Called before every request with the client and the address: the
        // proxy, cookies and Referer of the entry. May be empty.
        std::function<void(THttpCli& client, const std::string& url)> prepare;
    };

    SegmentFetcher(SegmentedPlan plan, std::string outputPath, Settings settings, QObject* parent = nullptr);
    ~SegmentFetcher() override;

    // Begins; the result comes with Finished.
    void Start();
    // Ends at once: requests aborted, the joining file removed, the track
    // files and their record kept for a later fetch; Finished(false, "stopped").
    void Stop();

    // A live plan is open-ended: Start may come with no parts, more come
    // with AppendParts (each track's in its own order), and the fetcher joins
    // once NoMoreParts came and every part is written.
    void AppendParts(std::vector<TrackPart> video, std::vector<TrackPart> audio);
    // `ifNothing` is the failure when no segment at all was written.
    void NoMoreParts(const std::string& ifNothing);
    // Ends an open-ended fetch now and keeps what is written: the parts on
    // their way are dropped and the written ones joined (Finished(true)), or
    // Finished(false, "stopped") when no segment was written. Once the join
    // runs, it runs to its end.
    void StopKeeping();

    // How many parts went into the track files so far.
    std::size_t PartsWritten() const;
    // How many of them were media segments (not init sections).
    std::size_t SegmentsWritten() const;

signals:
    // The bytes that arrived, and the whole as far as the plan's byte ranges
    // or the parts seen so far tell it; -1 while nothing tells it yet.
    void Progress(qint64 receivedBytes, qint64 estimatedTotalBytes);
    void Finished(bool ok, const QString& failure);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace clipvane
