/*
 * Records a live HLS plan into one file. It starts a SegmentFetcher on the parts the plan already
 * holds, then reads the video playlist again on a single-shot timer, along with the audio playlist
 * when the plan names one. Each round starts an asynchronous Get for every track that has not
 * ended. Completions are handled later from the event loop, and once no track is still reading,
 * roundDone passes every playlist through its track's follower and appends the new parts of both
 * tracks to the fetcher in one call. Every way of ending goes through stopReading, and the
 * fetcher's Finished is re-emitted as this object's Finished.
 */
#include "jobs/manifest/live_recorder.h"

#include "jobs/manifest/hls_playlist.h"
#include "jobs/manifest/limited_stream.h"
#include "jobs/manifest/live_playlist.h"
#include "net/http/http_cli.h"
#include "net/http/response_fields.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace clipvane {

namespace {

// The reading interval of a playlist that names no target duration.
constexpr double kFallbackTargetSeconds = 5.0;
// A reading may be silent this long (seconds), bounded whatever the target duration.
constexpr int kMinReloadTimeout = 5;
// Bounds the client timeout set in addTrack, which is twice the target duration: a target of 6
// gives 12 s, a target of 2 gives 4 raised to 5, and a target of 20 gives 40 cut to 30.
constexpr int kMaxReloadTimeout = 30;

// Each of these texts reaches the fetcher only through end(), as the argument of NoMoreParts.
constexpr const char* kTextNothingRecorded = "the live stream ended before a segment was recorded";
constexpr const char* kTextWentBack = "the live playlist's sequence numbers went back";
constexpr const char* kTextUnreadable = "the live playlist could not be read again";
constexpr const char* kTextStalled = "the live playlist brought no new segment";

} // namespace

struct LiveRecorder::Impl {
    // One media playlist read again and again.
    struct Track {
        std::string uri;
        // Continue seeds it with the parts the plan already holds, and Next then turns each new
        // reading into the parts to append.
        LiveTrackFollower follower;
        // Each track has its own client, so the video and audio readings of one round run at the
        // same time.
        std::unique_ptr<THttpCli> client = std::make_unique<THttpCli>();
        // Caps one reading at kMaxManifestBytes; readingError reports an overflow ahead of any
        // other error.
        LimitedMemoryStream body{kMaxManifestBytes};
        // True from GetASync until readDone or stopReading; the deferred completion checks it, so
        // a completion that arrives after an abort is ignored.
        bool reading = false;
        bool ended = false; // its playlist said EXT-X-ENDLIST: not read again
        // Holds the playlist parsed in this round until roundDone consumes it; left empty when the
        // reading failed.
        std::optional<HlsMediaPlaylist> read;
        std::string error; // why this round's reading gave nothing
    };

    LiveRecorder* q;
    SegmentedPlan plan;
    std::string output;
    SegmentFetcher::Settings settings;
    std::unique_ptr<SegmentFetcher> fetcher;
    // Index 0 is taken as video in roundDone, and parts there has room for two tracks.
    std::vector<std::unique_ptr<Track>> tracks; // video, then audio when it comes apart
    QTimer timer;
    // Restarted when a round begins, so schedule counts the time spent reading against the wait.
    QElapsedTimer roundClock;
    QElapsedTimer sinceNew;   // since a reading last brought a new segment
    int unreadable = 0;       // rounds in a row that failed
    // Starts at the number of segments the plan holds; roundDone adds only video parts that are
    // not init parts.
    std::size_t recorded = 0; // segments handed to the fetcher
    bool recording = false;   // the playlists are being followed

    explicit Impl(LiveRecorder* owner) : q(owner) {}

    // A playlist whose target duration is 0 or less is read every 5 seconds.
    double target() const { return plan.live->targetDuration > 0 ? plan.live->targetDuration : kFallbackTargetSeconds; }
    void start();
    void addTrack(const std::string& uri, const SegmentedTrack& taken);
    void round();
    void readDone(Track& track);
    std::string readingError(Track& track) const;
    void roundDone();
    void schedule(bool changed);
    void end(const std::string& ifNothing);
    void stopReading();
};

void LiveRecorder::Impl::start() {
    fetcher = std::make_unique<SegmentFetcher>(plan, output, settings);
    // The fetcher is created and connected first, because its Finished can arrive during any later
    // AppendParts, and the handler then stops the readings.
    QObject::connect(fetcher.get(), &SegmentFetcher::Progress, q, &LiveRecorder::Progress);
    QObject::connect(fetcher.get(), &SegmentFetcher::Finished, q, [this](bool ok, const QString& failure) {
        // A fetch that failed ends the readings too.
        stopReading();
        emit q->Finished(ok, failure);
    });
    addTrack(plan.live->videoPlaylist, plan.video);
    if (!plan.live->audioPlaylist.empty())
        addTrack(plan.live->audioPlaylist, plan.audio);
    // The count starts from the video segments the plan already holds, so the kMaxRecordedSegments
    // check in roundDone includes them.
    recorded = plan.video.SegmentCount();
    recording = true;
    // Single-shot: only roundDone and start re-arm the timer, so at most one round is ever
    // pending.
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, q, [this] { round(); });
    fetcher->Start();
    // The plan's reading was the first one.
    roundClock.start();
    sinceNew.start();
    // Passing true makes the first new reading come one full target duration after the start.
    schedule(true);
}

void LiveRecorder::Impl::addTrack(const std::string& uri, const SegmentedTrack& taken) {
    auto track = std::make_unique<Track>();
    track->uri = uri;
    track->follower.Continue(taken.parts, plan.live->startSeconds);
    track->client->SetRequestVer("1.1");
    // Example: a target of 6 gives 12 s, within the 5 to 30 s bounds.
    track->client->Timeout =
        std::clamp(static_cast<int>(std::ceil(2 * target())), kMinReloadTimeout, kMaxReloadTimeout);
    Track* t = track.get();
    // The QPointer becomes null if the LiveRecorder is destroyed, so a queued completion never
    // touches the freed Impl.
    QPointer<LiveRecorder> guard(q);
    track->client->OnRequestDone = [this, t, guard](THttpCli*, THttpRequest, std::uint16_t) {
        // Handled from the event loop, outside the client's own step.
        QTimer::singleShot(0, q, [this, t, guard] {
            // After stopReading, recording is false, so a completion that was already queued does
            // nothing.
            if (guard && recording && t->reading)
                readDone(*t);
        });
    };
    tracks.push_back(std::move(track));
}

void LiveRecorder::Impl::round() {
    if (!recording)
        return;
    roundClock.restart();
    for (auto& track : tracks) {
        if (track->ended)
            continue;
        THttpCli& client = *track->client;
        // Clears the previous round's result, error and bytes before the new reading writes into
        // them.
        track->read.reset();
        track->error.clear();
        track->body.Clear();
        client.URL = track->uri;
        client.ReceiveStream = &track->body;
        // Clearing the range makes each reading fetch the whole playlist.
        client.ContentRangeBegin.clear();
        client.ContentRangeEnd.clear();
        // The caller's prepare hook, when set, runs before each Get with the client and the
        // playlist address.
        if (settings.prepare)
            settings.prepare(client, track->uri);
        track->reading = true;
        try {
            client.GetASync();
        } catch (const std::exception& e) {
            // No completion will come for a Get that threw, so the track leaves the reading state
            // and keeps the exception text as its error.
            track->reading = false;
            track->error = e.what();
        }
    }
    // When every Get failed at once, no callback will close the round, so it is closed here.
    if (std::none_of(tracks.begin(), tracks.end(), [](const auto& t) { return t->reading; }))
        roundDone();
}

// Checks in order: overflow, local client failure, a status that is not a success, then a body
// shorter than the declared length. An empty result means the reading succeeded.
std::string LiveRecorder::Impl::readingError(Track& track) const {
    const THttpCli& client = *track.client;
    if (track.body.Overflowed())
        return "the playlist is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    if (client.LocalFailure())
        return client.ReasonPhrase();
    if (!IsSuccessStatus(client.StatusCode()))
        return std::to_string(client.StatusCode()) + " " + client.ReasonPhrase();
    // A negative ContentLength skips this check; otherwise a connection closed mid-body counts as
    // a failure.
    if (client.ContentLength() >= 0 && static_cast<std::int64_t>(track.body.Bytes().size()) < client.ContentLength())
        return THttpCli::kTextClosedInBody;
    return {};
}

void LiveRecorder::Impl::readDone(Track& track) {
    track.reading = false;
    track.client->ReceiveStream = nullptr;
    track.error = readingError(track);
    if (track.error.empty()) {
        // After a relocation, relative segment addresses resolve against the address the playlist
        // finally came from.
        const std::string base = track.client->LocationChangeCurCount > 0 ? track.client->Location() : track.uri;
        HlsPlaylist playlist = ParseHlsPlaylist(track.body.Bytes(), base);
        if (!playlist.Ok())
            track.error = playlist.failureText;
        else if (playlist.kind != HlsPlaylist::Kind::Media)
            track.error = "a master playlist where a media playlist belongs";
        else
            track.read = std::move(playlist.media);
    }
    track.body.Clear();
    // The last completion of the round closes it.
    if (std::none_of(tracks.begin(), tracks.end(), [](const auto& t) { return t->reading; }))
        roundDone();
}

void LiveRecorder::Impl::roundDone() {
    // Both tracks move on together or not at all, so that they keep in step.
    for (const auto& track : tracks) {
        // Only the first track without a result is counted, so unreadable counts rounds, not
        // tracks. With kMaxUnreadableReloads at 4, the fourth failing round in a row ends the
        // recording. Until then, schedule(false) retries after half a target duration.
        if (track->ended || track->read)
            continue;
        if (++unreadable >= kMaxUnreadableReloads)
            return end(std::string(kTextUnreadable) + ": " + track->uri + ": " + track->error);
        return schedule(false);
    }
    unreadable = 0;
    std::vector<TrackPart> parts[2];
    bool changed = false, videoEnded = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Track& track = *tracks[i];
        if (track.ended)
            continue;
        LiveTrackFollower::Update update = track.follower.Next(*track.read);
        track.read.reset();
        // Going back ends at once, and no parts from this round reach the fetcher.
        if (update.wentBack)
            return end(kTextWentBack);
        changed = changed || update.Changed();
        parts[i] = std::move(update.parts);
        track.ended = update.ended;
        // Only the video track's end ends the recording; an ended audio track is simply no longer
        // read.
        videoEnded = videoEnded || (i == 0 && update.ended);
    }
    for (const TrackPart& part : parts[0])
        recorded += part.init ? 0 : 1;
    // One call carries both tracks' new parts, so the fetcher receives them in step.
    fetcher->AppendParts(std::move(parts[0]), std::move(parts[1]));
    if (!recording)
        return; // the fetcher failed meanwhile
    if (videoEnded || recorded >= kMaxRecordedSegments)
        return end(kTextNothingRecorded);
    if (changed)
        sinceNew.restart();
    else if (sinceNew.elapsed() >= static_cast<qint64>(kStalledTargetDurations * target() * 1000))
        return end(kTextStalled);
    schedule(changed);
}

void LiveRecorder::Impl::schedule(bool changed) {
    // RFC 8216 section 6.3.4: the next reading a target duration after the
    // last one began, or half of it when that one brought nothing new.
    const double seconds = changed ? target() : target() / 2;
    // Example: with a target of 6 and a round that took 1200 ms, the wait is 4800 ms when the
    // round changed and 1800 ms when it did not. A negative wait becomes 0, so the next round
    // starts at once.
    const auto wait = static_cast<qint64>(seconds * 1000) - roundClock.elapsed();
    timer.start(static_cast<int>(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max())));
}

void LiveRecorder::Impl::end(const std::string& ifNothing) {
    // The readings stop before the fetcher is told there are no more parts, so no round runs after
    // that.
    stopReading();
    fetcher->NoMoreParts(ifNothing);
}

void LiveRecorder::Impl::stopReading() {
    recording = false;
    timer.stop();
    for (auto& track : tracks) {
        if (track->reading) {
            track->reading = false;
            // An in-flight Get is aborted; reading is cleared first so that any queued completion
            // is ignored.
            track->client->Abort();
        }
        // Detached so the client no longer points at the track's body.
        track->client->ReceiveStream = nullptr;
    }
}

LiveRecorder::LiveRecorder(SegmentedPlan plan, std::string outputPath, SegmentFetcher::Settings settings,
                           QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this)) {
    d->plan = std::move(plan);
    d->output = std::move(outputPath);
    d->settings = std::move(settings);
}

LiveRecorder::~LiveRecorder() {
    // Readings stop before the fetcher is destroyed; the track clients are destroyed with the
    // Impl.
    d->stopReading();
    d->fetcher.reset();
}

void LiveRecorder::Start() {
    // A second Start is ignored once the fetcher exists.
    if (d->fetcher)
        return;
    if (!d->plan.live) {
        QPointer<LiveRecorder> guard(this);
        // Finished is queued on the event loop so that it is never emitted from inside Start, and
        // the guard skips it if the object is destroyed first.
        QTimer::singleShot(0, this, [guard] {
            if (guard)
                emit guard->Finished(false, QStringLiteral("the plan is not live"));
        });
        return;
    }
    d->start();
}

void LiveRecorder::Stop() {
    // Before Start there is nothing to stop.
    if (!d->fetcher)
        return;
    d->stopReading();
    // The readings stop first, then the fetcher is told StopKeeping; its Finished is then relayed
    // through the handler set in start.
    d->fetcher->StopKeeping();
}

} // namespace clipvane
