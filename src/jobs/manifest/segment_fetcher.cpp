#include "jobs/manifest/segment_fetcher.h"

#include "jobs/manifest/segment_fetcher_impl.h"

#include <QPointer>
#include <QTimer>

namespace clipvane {

namespace {

// Progress from the data events, at most this often.
constexpr int kProgressIntervalMs = 250;

} // namespace

void SegmentFetcher::Impl::start() {
    running = true;
    moreToCome = plan.live.has_value();
    const SegmentedTrack* tracks[2] = {&plan.video, &plan.audio};
    for (int t = 0; t < 2; ++t) {
        expected[t] = tracks[t]->parts.size();
        clock[t] = tracks[t]->Seconds();
    }
    for (const PartPlace& place : WritingOrder(plan))
        enter(tracks[place.track]->parts[place.index], place.track);
    appendedFrom = order.size();
    if (plan.video.parts.empty() && !plan.live)
        return fail("the plan has no parts");
    if (!openTracks())
        return;
    // ffmpeg starts with the fetch, so that it is ready when the first parts
    // arrive; a recording's join waits for its first parts (writeArrived).
    if (!plan.live && !startJoin())
        return;
    // Only the keys of the parts still to fetch.
    std::vector<bool> keyNeeded(keys.size(), false);
    for (std::size_t i = nextWrite; i < order.size(); ++i) {
        if (part(i).key.method == KeyMethod::Aes128)
            keyNeeded[keyIndex.at(part(i).key.keyUri)] = true;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keyNeeded[k])
            queue.push_back({true, k, 0});
    }
    for (std::size_t i = nextWrite; i < order.size(); ++i)
        queue.push_back({false, i, 0});
    pool.resize(static_cast<std::size_t>(std::max(1, settings.connections)));
    for (Slot& slot : pool) {
        slot.client = std::make_unique<THttpCli>();
        slot.client->SetRequestVer("1.1");
        slot.client->Timeout = settings.timeoutSeconds;
        Slot* s = &slot;
        QPointer<SegmentFetcher> guard(q);
        slot.client->OnRequestDone = [this, s, guard](THttpCli*, THttpRequest, std::uint16_t) {
            // Handled from the event loop, outside the client's own step.
            QTimer::singleShot(0, q, [this, s, guard] {
                if (guard && running && s->task)
                    requestDone(*s);
            });
        };
        slot.client->OnDocData = [this](THttpCli*, const char*, int) { progress(false); };
    }
    sinceProgress.start();
    pump();
    if (running && nextWrite == order.size())
        allWritten(); // every part was in the files already; only the join is left
}

// Puts a part next in the writing order and notes its key when no part
// before had it (each key is fetched once). True for such a new key.
bool SegmentFetcher::Impl::enter(const TrackPart& p, int track) {
    order.push_back(&p);
    trackOf.push_back(track);
    if (p.key.method != KeyMethod::Aes128 || keyIndex.count(p.key.keyUri))
        return false;
    keyIndex[p.key.keyUri] = keys.size();
    keys.push_back({p.key.keyUri, std::nullopt});
    return true;
}

std::string SegmentFetcher::Impl::name(const Task& task) const {
    if (task.key)
        return "key " + keys[task.index].uri;
    return "segment " + std::to_string(part(task.index).number) + (trackOf[task.index] ? " (audio)" : " (video)") +
           (part(task.index).init ? " init section" : "");
}

void SegmentFetcher::Impl::pump() {
    for (Slot& slot : pool) {
        if (!running)
            return;
        if (slot.task || queue.empty())
            continue;
        const Task task = queue.front();
        if (!task.key && task.index >= nextWrite + window())
            return; // memory stays bounded: wait for the writer
        queue.pop_front();
        if (!startTask(slot, task))
            return;
    }
}

bool SegmentFetcher::Impl::startTask(Slot& slot, const Task& task) {
    THttpCli& client = *slot.client;
    const std::string& url = task.key ? keys[task.index].uri : part(task.index).uri;
    slot.task = task;
    slot.body.Clear();
    if (!spare.empty() && spare.back().capacity() > slot.body.Bytes().capacity()) {
        slot.body.Bytes().swap(spare.back());
        spare.pop_back();
    }
    client.URL = url;
    client.ReceiveStream = &slot.body;
    // The client keeps the last response's Content-Range in these: a part
    // without a range must not ask for the one before it.
    client.ContentRangeBegin.clear();
    client.ContentRangeEnd.clear();
    if (!task.key && !part(task.index).range.Whole()) {
        const ByteRange& r = part(task.index).range;
        client.ContentRangeBegin = std::to_string(r.offset);
        client.ContentRangeEnd = std::to_string(r.offset + r.length - 1);
    }
    if (settings.prepare)
        settings.prepare(client, url);
    try {
        client.GetASync();
    } catch (const std::exception& e) {
        slot.task.reset();
        fail(name(task) + ": " + e.what());
        return false;
    }
    return true;
}

void SegmentFetcher::Impl::keepSpare(std::string&& buffer) {
    if (spare.size() >= kSpareBuffers || buffer.capacity() > kMaxSpareBytes)
        return;
    buffer.clear();
    spare.push_back(std::move(buffer));
}

std::string SegmentFetcher::Impl::check(Slot& slot, const Task& task, bool& retry) const {
    const THttpCli& client = *slot.client;
    retry = false;
    if (slot.body.Overflowed())
        return "larger than " + std::to_string(kMaxPartBytes) + " bytes";
    // A time-out, a reset, a connection closed in the body or a busy server
    // is worth another try; anything else ends the entry.
    retry = IsPassingFailure(client);
    if (client.LocalFailure())
        return client.ReasonPhrase();
    const int status = client.StatusCode();
    if (!IsSuccessStatus(status))
        return std::to_string(status) + " " + client.ReasonPhrase();
    const bool ranged = !task.key && !part(task.index).range.Whole();
    if (ranged && status != 206)
        return "the server ignored the byte range";
    const auto size = static_cast<std::int64_t>(slot.body.Bytes().size());
    if ((client.ContentLength() >= 0 && size < client.ContentLength()) ||
        (ranged && size != part(task.index).range.length)) {
        retry = true;
        return THttpCli::kTextClosedInBody;
    }
    if (task.key && size != 16)
        return "the key is not 16 bytes long";
    return {};
}

void SegmentFetcher::Impl::requestDone(Slot& slot) {
    const Task task = *slot.task;
    slot.task.reset();
    slot.client->ReceiveStream = nullptr;
    bool retry = false;
    const std::string why = check(slot, task, retry);
    if (!why.empty() && retry && task.attempt < settings.retries) {
        retryLater(task, why);
        pump();
        return;
    }
    if (!why.empty() && !leaveOut(task, name(task) + ": " + why))
        return fail(name(task) + ": " + why);
    std::string& bytes = slot.body.Bytes();
    if (!why.empty()) {
        slot.body.Clear(); // a gap: whatever came is not written
    } else if (task.key) {
        std::array<std::uint8_t, 16> key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        keys[task.index].bytes = key;
        slot.body.Clear(); // not media: it counts in no progress
    } else {
        doneBytes += static_cast<std::int64_t>(bytes.size());
        ++doneParts;
        arrived[task.index] = std::move(bytes);
        bytes = std::string();
    }
    writeArrived();
    recordWritten();
    if (!running)
        return;
    progress(true);
    pump();
    if (running && nextWrite == order.size())
        allWritten();
}

void SegmentFetcher::Impl::retryLater(Task task, const std::string&) {
    ++task.attempt;
    QPointer<SegmentFetcher> guard(q);
    QTimer::singleShot(settings.retryPauseMs * task.attempt, q, [this, task, guard] {
        if (!guard || !running || fetchEnded)
            return;
        queue.push_front(task);
        pump();
    });
}

// A recording goes on past a segment that could not be had (one that left
// the server's window before its turn came): it becomes a gap in the file,
// as segments that left the playlist before it was read again do. An init
// section or a key has no such way round.
bool SegmentFetcher::Impl::leaveOut(const Task& task, const std::string& why) {
    if (!plan.live || task.key || part(task.index).init)
        return false;
    gaps.insert(task.index);
    lastGap = why;
    return true;
}

// A written part of an open-ended plan is no longer kept.
void SegmentFetcher::Impl::released(std::size_t index) {
    static const TrackPart kWritten{};
    if (index < appendedFrom || appended.empty())
        return;
    order[index] = &kWritten;
    appended.pop_front();
    ++appendedFrom;
}

// An open-ended plan's new parts go into the writing order by media time too.
void SegmentFetcher::Impl::append(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio) {
    const std::vector<TrackPart>* tracks[2] = {&video, &audio};
    for (const PartPlace& place : InterleaveByMediaTime(video, audio, clock[0], clock[1]))
        add((*tracks[place.track])[place.index], place.track);
    for (int t = 0; t < 2; ++t) {
        for (const TrackPart& p : *tracks[t])
            clock[t] += p.seconds > 0 ? p.seconds : 0;
    }
}

void SegmentFetcher::Impl::add(const TrackPart& p, int track) {
    appended.push_back(p);
    const std::size_t index = order.size();
    ++expected[track];
    if (enter(appended.back(), track))
        queue.push_back({true, keys.size() - 1, 0});
    queue.push_back({false, index, 0});
}

void SegmentFetcher::Impl::allWritten() {
    if (moreToCome)
        return;
    if (plan.live && segmentsWritten == 0)
        // Nothing recorded: the segments' own failure says more than the end's.
        return fail(!lastGap.empty() ? lastGap
                                     : (ifNothingWritten.empty() ? std::string("stopped") : ifNothingWritten));
    fetched();
}

void SegmentFetcher::Impl::stopKeeping() {
    if (!running || fetchEnded)
        return;
    moreToCome = false;
    // The parts on their way are dropped; the track files end where they are.
    dropInFlight();
    gaps.clear();
    order.resize(nextWrite);
    trackOf.resize(nextWrite);
    appended.clear();
    appendedFrom = nextWrite;
    for (int t = 0; t < 2; ++t)
        expected[t] = written[t];
    if (segmentsWritten == 0)
        return fail("stopped");
    fetched();
}

void SegmentFetcher::Impl::fetched() {
    // Every part of the plan must be in its file before the join may end.
    if (written[0] != expected[0] || written[1] != expected[1])
        return fail("the track files hold " + std::to_string(written[0] + written[1]) + " parts, not " +
                    std::to_string(order.size()));
    for (FileStream& f : files)
        f.Close();
    fetchEnded = true;
    if (!join && !startJoin())
        return;
    join->Finish();
}

void SegmentFetcher::Impl::progress(bool force) {
    if (!force && sinceProgress.elapsed() < kProgressIntervalMs)
        return;
    sinceProgress.restart();
    std::int64_t received = doneBytes;
    for (const Slot& slot : pool) {
        if (slot.task && !slot.task->key) // a key is no media
            received += static_cast<std::int64_t>(slot.body.Bytes().size());
    }
    // What a failed try had brought is fetched again: the count never goes back.
    received = std::max(received, reportedReceived);
    reportedReceived = received;
    if (plan.live) {
        // A recording has no end to measure against: the whole is what came.
        emit q->Progress(received, received);
        return;
    }
    std::int64_t total = -1;
    const std::int64_t video = plan.video.KnownBytes(), audio = plan.audio.KnownBytes();
    if (video >= 0 && (audio >= 0 || !plan.HasAudio())) {
        total = video + std::max<std::int64_t>(audio, 0);
    } else {
        // Without byte ranges the parts seen so far (whole, or announced by
        // the answers on their way) stand for the rest.
        std::int64_t seenBytes = doneBytes;
        std::int64_t seenParts = static_cast<std::int64_t>(doneParts);
        for (const Slot& slot : pool) {
            if (slot.task && !slot.task->key && slot.client->ContentLength() >= 0) {
                seenBytes += slot.client->ContentLength();
                ++seenParts;
            }
        }
        if (seenParts > 0)
            total = seenBytes / seenParts * static_cast<std::int64_t>(order.size());
    }
    // -1 while nothing says how large the parts are.
    emit q->Progress(received, total < 0 ? -1 : std::max(total, received));
}

void SegmentFetcher::Impl::fail(const std::string& why) {
    if (!running)
        return;
    running = false;
    cleanUp();
    QPointer<SegmentFetcher> guard(q);
    const QString text = QString::fromStdString(why);
    // Never from inside Start or a client's step.
    QTimer::singleShot(0, q, [guard, text] {
        if (guard)
            emit guard->Finished(false, text);
    });
}

// The requests on their way are aborted, and what waits to be written goes.
void SegmentFetcher::Impl::dropInFlight() {
    for (Slot& slot : pool) {
        if (slot.task) {
            slot.task.reset();
            slot.client->Abort();
        }
        slot.client->ReceiveStream = nullptr;
    }
    queue.clear();
    arrived.clear();
}

void SegmentFetcher::Impl::cleanUp() {
    dropInFlight();
    // Killed, not destroyed: this may run from inside its own report.
    if (join)
        join->Kill();
    // The track files and their record stay for a later fetch of the same
    // entry; with no part in them there is nothing to go on from.
    for (FileStream& f : files)
        f.Close();
    recordWriter.Close();
    if (written[0] + written[1] == 0)
        removeTracks();
    if (!joining.empty())
        ::unlink(joining.c_str());
}

SegmentFetcher::SegmentFetcher(SegmentedPlan plan, std::string outputPath, Settings settings, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this)) {
    d->plan = std::move(plan);
    d->output = std::move(outputPath);
    d->settings = std::move(settings);
}

SegmentFetcher::~SegmentFetcher() {
    if (d->running) {
        d->running = false;
        d->cleanUp();
    }
}

void SegmentFetcher::Start() {
    if (!d->running && d->order.empty())
        d->start();
}

void SegmentFetcher::Stop() { d->fail("stopped"); }

std::size_t SegmentFetcher::PartsWritten() const { return d->written[0] + d->written[1]; }

std::size_t SegmentFetcher::SegmentsWritten() const { return d->segmentsWritten; }

void SegmentFetcher::AppendParts(std::vector<TrackPart> video, std::vector<TrackPart> audio) {
    if (!d->running || !d->moreToCome)
        return;
    d->append(video, audio);
    d->pump();
}

void SegmentFetcher::NoMoreParts(const std::string& ifNothing) {
    if (!d->running || !d->moreToCome)
        return;
    d->moreToCome = false;
    d->ifNothingWritten = ifNothing;
    if (d->nextWrite == d->order.size())
        d->allWritten();
}

void SegmentFetcher::StopKeeping() { d->stopKeeping(); }

} // namespace clipvane
