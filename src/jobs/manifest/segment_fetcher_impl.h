#pragma once
// The state of one SegmentFetcher, shared by its two halves: the fetching
// (segment_fetcher.cpp: the queue, the clients, retries, progress and the
// end) and the track files (segment_fetcher_tracks.cpp: opened or taken up
// from their record, written in order, recorded, joined and removed).
// Private to those files; lives and runs on the fetcher's thread.

#include "jobs/manifest/limited_stream.h"
#include "jobs/manifest/segment_fetcher.h"
#include "jobs/manifest/segment_resume.h"
#include "jobs/manifest/track_join.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"

#include <QElapsedTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clipvane {

struct SegmentFetcher::Impl {
    // The most one part may hold in memory; more is refused as hostile.
    static constexpr std::size_t kMaxPartBytes = 512u << 20;
    // How far ahead of the next part to write a part may be fetched, per connection.
    static constexpr std::size_t kWindowPerConnection = 2;
    // Emptied buffers of written parts kept for the next requests, so that a
    // body does not grow from nothing again each time: at most this many, each
    // at most this large.
    static constexpr std::size_t kSpareBuffers = 4;
    static constexpr std::size_t kMaxSpareBytes = 8u << 20;

    SegmentFetcher* q;
    SegmentedPlan plan;
    std::string output;
    Settings settings;

    // What is fetched: the keys first, then every part of both tracks in
    // the order they are written (by media time, see WritingOrder).
    struct Task {
        bool key = false;
        std::size_t index = 0; // into keys, or into the global part order
        int attempt = 0;
    };
    struct Slot {
        std::unique_ptr<THttpCli> client;
        LimitedMemoryStream body{kMaxPartBytes};
        std::optional<Task> task;
    };
    struct Key {
        std::string uri;
        std::optional<std::array<std::uint8_t, 16>> bytes;
    };

    std::vector<const TrackPart*> order; // every part, in writing order
    std::vector<int> trackOf;            // 0 video, 1 audio
    std::vector<Key> keys;
    std::map<std::string, std::size_t> keyIndex;
    std::deque<Task> queue;
    std::vector<Slot> pool;
    std::map<std::size_t, std::string> arrived; // fetched, not yet written
    std::vector<std::string> spare;             // see kSpareBuffers
    std::size_t nextWrite = 0;
    std::size_t written[2] = {0, 0};
    FileStream files[2];
    std::string paths[2];
    std::string joining;    // ffmpeg's output under its temporary name
    std::string recordPath; // where the parts in the track files are recorded
    SegmentRecordWriter recordWriter;
    std::string fingerprint;            // of the plan, in that record
    std::size_t recorded = 0;           // the parts the record counts
    std::int64_t fileBytes[2] = {0, 0}; // what each track file holds
    // ffmpeg joining the track files as they grow: begun with the fetch of a
    // closed plan, and once each track has a part for a recording; told the
    // end once every part is written.
    std::unique_ptr<TrackJoin> join;
    bool fetchEnded = false;  // every part written (or a recording ended): only the join is left
    double clock[2] = {0, 0}; // an open-ended plan's media time in each track so far
    std::int64_t doneBytes = 0;
    std::int64_t reportedReceived = 0; // the last count reported
    std::size_t doneParts = 0;
    QElapsedTimer sinceProgress;
    bool running = false;
    // Parts appended to an open-ended plan: `order` points into them, and
    // each is dropped once written, so a long recording keeps only the parts
    // still to write (a deque keeps the others where they are).
    std::deque<TrackPart> appended;
    std::size_t appendedFrom = 0;     // the index in `order` of appended.front()
    std::size_t expected[2] = {0, 0}; // the parts each track file must hold
    std::size_t segmentsWritten = 0;
    bool moreToCome = false;      // an open-ended plan before NoMoreParts
    std::set<std::size_t> gaps;   // segments of a recording left out: they went from the server
    std::string lastGap;          // why the latest of them could not be had
    std::string ifNothingWritten; // its failure when it ends without a segment

    explicit Impl(SegmentFetcher* owner) : q(owner) {}

    const TrackPart& part(std::size_t i) const { return *order[i]; }
    std::size_t window() const { return static_cast<std::size_t>(settings.connections) * kWindowPerConnection; }

    // Fetching (segment_fetcher.cpp).
    void start();
    bool enter(const TrackPart& p, int track);
    void pump();
    bool startTask(Slot& slot, const Task& task);
    void keepSpare(std::string&& buffer);
    void requestDone(Slot& slot);
    std::string check(Slot& slot, const Task& task, bool& retry) const;
    void retryLater(Task task, const std::string& why);
    void released(std::size_t index);
    bool leaveOut(const Task& task, const std::string& why);
    void append(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio);
    void add(const TrackPart& p, int track);
    void allWritten();
    void stopKeeping();
    void fetched();
    void progress(bool force);
    void fail(const std::string& why);
    void cleanUp();
    void dropInFlight();
    std::string name(const Task& task) const;

    // The track files and their join (segment_fetcher_tracks.cpp).
    bool openTracks();
    std::size_t resumableParts(SegmentRecord& record);
    void resumeAt(const SegmentRecord& record, std::size_t parts);
    void writeArrived();
    const Key* keyFor(const TrackPart& p) const;
    void recordWritten();
    void removeTracks();
    void trackFailed(int track);
    bool startJoin();
    void joined(TrackJoin::End end, const QString& said);
};

} // namespace clipvane
