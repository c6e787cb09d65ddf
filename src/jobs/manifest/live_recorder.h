#pragma once
// LiveRecorder: records a live HLS stream (a live plan) into one playable
// file. It reads the media playlists again every target duration (half of it
// after a reading that brought nothing new), hands the segments whose
// sequence numbers are new to a segment fetcher, and ends when EXT-X-ENDLIST
// appears, when Stop comes, or when the playlists cannot be followed any more
// (unreadable for several readings, or sequence numbers that go back); in
// every case what was recorded is joined and kept.
//
// Lives on the thread that creates it, which must run an event loop; emits
// Progress and, exactly once per Start, Finished, never from inside Start or
// Stop. Owns its fetcher and its playlist clients.

#include "jobs/manifest/segment_fetcher.h"
#include "jobs/manifest/segment_plan.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

namespace clipvane {

// Readings in a row that may fail before a recording ends.
inline constexpr int kMaxUnreadableReloads = 4;
// The most segments one recording takes; past them it ends as if the stream had.
inline constexpr std::size_t kMaxRecordedSegments = 1000000;
// A live server adds a segment about every target duration; a playlist that
// brought nothing new for this many of them has stalled, and the recording
// ends with what it holds.
inline constexpr double kStalledTargetDurations = 6.0;

class LiveRecorder : public QObject {
    Q_OBJECT

public:
    // `plan` must be a live plan (plan.live set).
    LiveRecorder(SegmentedPlan plan, std::string outputPath, SegmentFetcher::Settings settings,
                 QObject* parent = nullptr);
    ~LiveRecorder() override;

    // Begins; the result comes with Finished.
    void Start();
    // Ends the recording and keeps it: Finished(true) once what was written
    // is joined, or Finished(false, "stopped") when no segment was written.
    void Stop();

signals:
    // The bytes recorded so far (both values: a recording has no known end).
    void Progress(qint64 receivedBytes, qint64 estimatedTotalBytes);
    void Finished(bool ok, const QString& failure);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace clipvane
